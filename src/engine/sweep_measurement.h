// SweepMeasurement: the completion step of the single and continuous sweep (modes 3 and 4).
//
// The block callback calls CompleteSweepMeasurement on the acquisition thread, under
// EngineMutex, once a measurement has all its frames and passed the hardware status check.
// ProcessSweepMeasurement has the detectors finish the measurement, converts the
// detector results to calibrated levels, corrects the quasi-peak levels and appends one
// result record to the ring; the completion then moves the sweep to its next entry and
// retunes, or marks the single sweep done.
//
// Record layout (little-endian, no padding): i32 SweepPos of the measured entry; BinCount
// float32 levels in dB per detector selected in DetectorMask, in the order peak, quasi-peak,
// average, RMS, RMS-average; u32 ResultCounter after its increment.
#pragma once

#include <array>
#include <cstdint>

#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/measurement_completion.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "platform/console.h"

namespace zum::engine {

// The index into QpCorrTable for a peak-minus-quasi-peak difference in dB: ten times the
// difference, rounded to the nearest integer with halves away from zero, clamped to 0..1000.
int32_t QpCorrIndex(float peak_minus_qp_db);

class SweepMeasurement final : public MeasurementCompletion {
  public:
    // Every reference must outlive the step.
    SweepMeasurement(EngineState& engine, hardware::ReceiverTuning& tuning,
                     const hardware::Preselector& preselector, const hardware::SweepSettings& sweep,
                     platform::Console& console)
        : engine_(engine),
          tuning_(tuning),
          preselector_(preselector),
          sweep_(sweep),
          console_(console) {}

    void CompleteSweepMeasurement() override;

    // Reduces, converts and records the measurement at entry frequency `freq_hz`.
    void ProcessSweepMeasurement(uint64_t freq_hz);

  private:
    EngineState& engine_;
    hardware::ReceiverTuning& tuning_;
    const hardware::Preselector& preselector_;
    const hardware::SweepSettings& sweep_;
    platform::Console& console_;

    // Peak and quasi-peak levels of the record being built, dB.
    std::array<float, kMaxBinCount> pk_{};
    std::array<float, kMaxBinCount> qp_{};
};

}  // namespace zum::engine
