// ReceiverTuning: the tuning operations the commands and the measurement engine call.
//
// PrepareTuning turns a receive frequency into the whole current ReceiverRecord: the front
// end (FrontEndTuning, over USB when it must change), the sampling rate and the NCO word
// (NcoSampling), the I/Q exchange of the plan row, the filter and attenuator packet
// (Preselector), the tracking packet (TrackingGenerator) and the outside generator's output.
// TuneToSweepPoint tunes to the current entry of the sweep table: it takes the requested
// attenuation as the applied one, has the engine select its calibration table, sets the band
// index and, when the analysis configuration changes, has the engine reconfigure; then it
// prepares the record, dumps it and commits the changes (which restarts the measurement).
//
// What it owns: only the notice that there was no sweep point to tune to. Everything it
// fills belongs to the parts it is given: the records to RecordControl, the attenuation to
// the Preselector, the generator settings to the TrackingGenerator, the NCO offset setting
// and the sampling index to NcoSampling, the band index and the analysis configuration to
// the engine (EngineHooks). The sweep table and position come through SweepSettings.
//
// Callers: the sweep-table, start and calibration commands and the engine after each sweep
// step. Not thread-safe and no lock of its own: every caller holds EngineMutex.
#pragma once

#include <cstdint>
#include <span>

#include "hardware/acquisition_driver.h"
#include "hardware/engine_hooks.h"
#include "hardware/front_end_tuning.h"
#include "hardware/nco_sampling.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "hardware/tracking_generator.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "store/settings_tables.h"

namespace zum::hardware {

// The sweep table and the position in it, as the tuning reads them: pSweepFreqTable (owned
// by the command protocol, replaced as a whole by the table commands) and SweepPos (the
// engine's). The other sweep settings the tuning uses already have their homes:
// RequestedAttenuation in the Preselector, GeneratorOn, GeneratorMode, GeneratorFreq and
// GeneratorLevel in TrackingGenerator::Settings(); the sweep-table command writes them there.
// Read by the holder of EngineMutex, under which the table is also replaced, so the span
// stays valid for the call.
class SweepSettings {
  public:
    virtual ~SweepSettings() = default;
    // pSweepFreqTable: the sweep frequencies in Hz, in their order (empty when none).
    virtual std::span<const uint64_t> SweepFreqTable() const = 0;
    // SweepPos: the entry to tune to.
    virtual int32_t SweepPos() const = 0;
};

class ReceiverTuning {
  public:
    // Every reference must outlive the tuning. `freq_plan` is read at each call (a reload
    // of the settings takes effect at the next tuning).
    ReceiverTuning(RecordControl& record, FrontEndTuning& front_end, Preselector& preselector,
                   NcoSampling& nco, TrackingGenerator& tracking,
                   OutsideGeneratorLink& outside_generator, AcquisitionDriver& driver,
                   EngineHooks& engine, const store::FreqPlanTable& freq_plan, SweepSettings& sweep,
                   platform::Console& console);
    ReceiverTuning(const ReceiverTuning&) = delete;
    ReceiverTuning& operator=(const ReceiverTuning&) = delete;

    // Fills the current record for receive frequency `freq_hz`, in this order:
    // RequestedFreq; FrontEndTune, whose result (the frequency the NCO works at, or a
    // negative error result, which flows on as the system has it) becomes TuningFreq
    // sign-extended; AuxTrackingByte; the sampling rate for that result; Cmd_ExtIO code 17
    // with the SWAP_IQ of the plan row of `freq_hz` (0 without a row); TrackingFreq =
    // GeneratorFreq in generator modes 0 and 1; the outside generator's output at
    // GeneratorFreq; NcoOffset from the setting; the mode word (bit 24, bit 27 while
    // FftConfig is 0); the filter packet; the NCO packet for the result; the tracking packet.
    // Sends nothing through CommitRecord; only the front-end path change, the sampling rate
    // and the outside generator send at once.
    void PrepareTuning(uint64_t freq_hz);

    // Tunes to pSweepFreqTable[SweepPos] and commits (see the file comment). When SweepPos
    // lies outside the table (an empty table, or a position past its end) nothing is tuned
    // or sent, one console line says so (once until a tuning succeeds again), and the result
    // is false; true after a tuning.
    bool TuneToSweepPoint();

    // The frequency plan the tuning reads (the store's table).
    const store::FreqPlanTable& FreqPlan() const { return freq_plan_; }

  private:
    RecordControl& record_;
    FrontEndTuning& front_end_;
    Preselector& preselector_;
    NcoSampling& nco_;
    TrackingGenerator& tracking_;
    OutsideGeneratorLink& outside_generator_;
    AcquisitionDriver& driver_;
    EngineHooks& engine_;
    const store::FreqPlanTable& freq_plan_;
    SweepSettings& sweep_;
    platform::Console& console_;

    bool reported_no_sweep_point_ = false;
};

}  // namespace zum::hardware
