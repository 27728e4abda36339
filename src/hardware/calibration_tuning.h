// CalibrationTuning: the tuning that begins a slice of the calibration sweep (mode 5).
//
// A calibration slice is one entry F of the sweep table: the receiver stays tuned to F while
// the tracking generator (below 30 MHz the DDS in the digitiser box, from 30 MHz up the
// outside generator behind the GPIB adapter) visits the frequency of every output bin in
// turn. TuneForCalibrationPoint begins the slice at bin 0: the requested attenuation in
// force, the band and analysis configuration of F, the generator on the frequency of bin 0,
// the record prepared for F, dumped and committed (the commit restarts the measurement). The
// bin-by-bin steps that follow belong to the engine's calibration step, which computes the
// bin frequencies with CalibrationBinFreq as well.
//
// What it owns: only the notice that there was no entry to tune to. The slice's measured
// levels, its bin counter and the verify-only flag belong to the engine's calibration step,
// reached through CalibrationSliceHooks; everything else belongs to the parts it is given.
//
// Callers: the calibration start and next-frequency commands. Not thread-safe and no lock of
// its own: every caller holds EngineMutex.
#pragma once

#include <cstdint>

#include "hardware/engine_hooks.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "hardware/record_control.h"
#include "hardware/tracking_generator.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"

namespace zum::hardware {

// The border between the direct-sampling and the conversion path: a slice centred at or
// above it is served by the outside generator, for every one of its bins.
inline constexpr uint64_t kOutsideGeneratorFromHz = 30000000;

// Half span H and BinSpacing of the analysis configuration in force (0 and 0 with none).
struct CalibrationSliceGeometry {
    int32_t half_span = 0;
    float bin_spacing_hz = 0.0f;
};

// The frequency of output bin `bin` of a slice centred on `centre_hz`: centre - t, where t
// is (H - bin) x BinSpacing computed in single precision and truncated toward zero, so bin 1
// of configuration 0 lies at F - 70453 Hz (70453.125 truncated) and bin 1505 at F + 46 Hz.
uint64_t CalibrationBinFreq(uint64_t centre_hz, CalibrationSliceGeometry geometry, int32_t bin);

// What the slice tuning needs of the engine's calibration step.
class CalibrationSliceHooks {
  public:
    virtual ~CalibrationSliceHooks() = default;
    // The geometry of the analysis configuration in force.
    virtual CalibrationSliceGeometry SliceGeometry() const = 0;
    // CalVerifyOnly is 1: the run measures with the stored corrections applied.
    virtual bool VerifyOnly() const = 0;
    // A slice begins: CalPointIndex 0 and every CalMeasured entry -180.0.
    virtual void BeginCalibrationSlice() = 0;
};

class CalibrationTuning {
  public:
    // Every reference must outlive the tuning.
    CalibrationTuning(ReceiverTuning& tuning, RecordControl& record, Preselector& preselector,
                      TrackingGenerator& tracking, OutsideGeneratorLink& outside_generator,
                      EngineHooks& engine, const SweepSettings& sweep, CalibrationSliceHooks& slice,
                      platform::Console& console);
    CalibrationTuning(const CalibrationTuning&) = delete;
    CalibrationTuning& operator=(const CalibrationTuning&) = delete;

    // Begins the slice of pSweepFreqTable[SweepPos] = F:
    //   1. AppliedAttenuation = RequestedAttenuation; in a verify-only run the engine
    //      selects the corrections of that attenuation;
    //   2. the band of F; the engine reconfigures when its analysis configuration changes;
    //   3. the slice begins at bin 0; GeneratorFreq = the frequency of bin 0;
    //   4. for a slice from 30 MHz up the outside generator is set to it;
    //   5. PrepareTuning (F), the record dumped and committed.
    // A position outside the table (an empty table) tunes nothing and sends nothing; one
    // console line says so (once until a tuning succeeds again) and the result is false.
    bool TuneForCalibrationPoint();

  private:
    ReceiverTuning& tuning_;
    RecordControl& record_;
    Preselector& preselector_;
    TrackingGenerator& tracking_;
    OutsideGeneratorLink& outside_generator_;
    EngineHooks& engine_;
    const SweepSettings& sweep_;
    CalibrationSliceHooks& slice_;
    platform::Console& console_;

    bool reported_no_entry_ = false;
};

}  // namespace zum::hardware
