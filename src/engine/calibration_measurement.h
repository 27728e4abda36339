// CalibrationMeasurement: the completion step of the calibration sweep (mode 5).
//
// Each entry F of the sweep table is one slice: for every output bin of F's analysis
// configuration in turn the tracking generator is set to the bin's frequency and one
// measurement is taken with the peak detector. The block callback calls
// CompleteCalMeasurement on the acquisition thread, under EngineMutex, once a measurement has
// all its frames and passed the FIFO-full check (over-range is not acted on in this mode: a
// clipped bin is stored as measured). The step has the detectors finish the measurement,
// keeps the bin's level in CalMeasured, appends a progress record to the ring and moves the
// generator to the next bin (StepCalibrationSlice). After the last bin the slice is stored:
// one correction per bin, CalGenLevel - CalMeasured[i], through PreselDACCalPoint into the
// target table (nothing in a verify-only run); then SliceDone when more entries follow (the
// frame assembly of mode 5 waits until the next-frequency command) or SweepDone after the last.
//
// Progress record (little-endian, no padding): i32 SweepPos; BinCount float32 CalMeasured
// levels in dB when bit 0 of DetectorMask is set (bins not yet measured read -180.0); u32
// ResultCounter after its increment.
//
// It also serves the slice tuning (hardware::CalibrationTuning, which it owns) as its
// CalibrationSliceHooks, so that the commands begin a slice through TuneForCalibrationPoint.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/measurement_completion.h"
#include "hardware/calibration_tuning.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "hardware/record_control.h"
#include "hardware/tracking_generator.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "store/settings_store.h"

namespace zum::engine {

// The level CalMeasured holds for a bin not yet measured in the slice, dB.
inline constexpr float kCalNotMeasuredDb = -180.0f;

// Where the corrections of a finished slice go. The server stores them in the settings
// store (commands::CalibrationCorrections: PreselDACCalPoint into CurrentCalTable); tests
// record them. A finished slice is either refused (nothing of it is stored) or accepted,
// its rows, then stored.
class CalPointStore {
  public:
    virtual ~CalPointStore() = default;
    // The slice centred on `centre_hz` in `band` passed the plausibility check; its rows follow.
    virtual void SliceAccepted(int32_t /*band*/, uint64_t /*centre_hz*/) {}
    // One correction: band (CalFftSlice), bin frequency (CalFreq), level (CalLevel, dB).
    virtual void PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db) = 0;
    // Every row of the accepted slice has been handed over.
    virtual void SliceStored(int32_t /*band*/) {}
    // The slice was refused for `reason` (already printed); nothing of it is stored.
    virtual void SliceRefused(int32_t /*band*/, const std::string& /*reason*/) {}
};

// The parts the calibration step drives. Every reference must outlive the step.
struct CalibrationParts {
    EngineState& engine;
    hardware::ReceiverTuning& tuning;
    hardware::RecordControl& record;
    hardware::Preselector& preselector;
    hardware::TrackingGenerator& tracking;
    hardware::OutsideGeneratorLink& outside_generator;
    const hardware::SweepSettings& sweep;
    CalPointStore& points;
};

class CalibrationMeasurement final : public MeasurementCompletion,
                                     public hardware::CalibrationSliceHooks {
  public:
    CalibrationMeasurement(CalibrationParts parts, platform::Console& console);
    CalibrationMeasurement(const CalibrationMeasurement&) = delete;
    CalibrationMeasurement& operator=(const CalibrationMeasurement&) = delete;

    // Mode 5's completion step (see the file comment).
    void CompleteCalMeasurement() override;
    // Moves the generator to bin CalPointIndex of the slice: GeneratorFreq and TrackingFreq
    // to its frequency, the tracking packet rebuilt (from 30 MHz up this sets the outside
    // generator) and sent at once, then the record committed, which restarts the
    // measurement.
    void StepCalibrationSlice();
    // Begins the slice of the current entry (hardware::CalibrationTuning).
    bool TuneForCalibrationPoint() { return slice_tuning_.TuneForCalibrationPoint(); }

    // CalibrationSliceHooks.
    hardware::CalibrationSliceGeometry SliceGeometry() const override;
    bool VerifyOnly() const override { return CalVerifyOnly == 1; }
    void BeginCalibrationSlice() override;

    // ---- Fields with the system's names; guarded by EngineMutex -------------------------

    // Set by the calibration-table command.
    float CalGenLevel = 0.0f;   // the known signal level, dBuV
    uint8_t CalVerifyOnly = 0;  // 1: corrections applied, nothing stored
    // The bin being measured in the current slice, 0 .. BinCount - 1.
    int32_t CalPointIndex = 0;
    // Measured level per bin of the current slice, dB.
    std::array<float, kMaxBinCount> CalMeasured{};

  private:
    // The slice is complete: stored (unless verify-only), then SliceDone or SweepDone.
    void FinishSlice(uint64_t centre_hz, int32_t position, int32_t entries, int32_t bins);

    CalibrationParts p_;
    platform::Console& console_;
    hardware::CalibrationTuning slice_tuning_;
};

}  // namespace zum::engine
