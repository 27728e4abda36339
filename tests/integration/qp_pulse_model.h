// The quasi-peak detector's response to impulse trains, worked out on the ideal envelope.
//
// An impulse of area A uVs reaches an analysis configuration's frames as one sample of
// magnitude sqrt(2) A fs / Vfs (src/sim/README.md); a frame whose window weight at that sample
// is w[k] reads a w[k] in every bin. So a train of impulses gives every bin the same series:
// the window, sampled every FrameStep samples, around each impulse. This unit builds that
// series for a measurement of a given length and first-impulse time, and runs the engine's
// own detector units on it (the peak, QuasiPeakSeries, the configuration's meter filter from
// its steady state at InitLevel, the largest filtered value) and the quasi-peak correction
// of the sweep record. Nothing of the simulator or the frame assembly is involved, so
// comparing it with a whole-server reading separates the rendering and framing from the
// detector, and comparing it over measurement lengths and impulse times shows what the
// measurement window does.
//
// Used by the pulse-response integration tests and by the qp_pulse_analysis program.
#pragma once

#include <cstdint>
#include <span>

namespace zum::testing {

// The detector stages a model run can stop at.
enum class QpStage {
    kMeter,    // the detector as the engine runs it: the meter filter over the charge
    kNoMeter,  // the largest value of the charge recursion itself, without the meter
};

struct PulseModelInput {
    int config = 2;         // analysis configuration 0, 1 or 2
    double prf_hz = 100.0;  // impulses per second
    double impulse_area_uvs = 0.044;
    double meas_time_s = 2.0;      // length of the measurement
    double first_impulse_s = 0.0;  // time of the first impulse after the first frame's end
    QpStage stage = QpStage::kMeter;
};

// Levels in dBuV as the sweep record carries them (LevelOffset 110, no calibration).
struct PulseModelReading {
    double peak_db = 0.0;
    double qp_db = 0.0;            // the detector's level, before the correction
    double corrected_qp_db = 0.0;  // with the configuration's quasi-peak correction
};

PulseModelReading ModelPulseReading(const PulseModelInput& input);

// The response a quasi-peak receiver of an EMI band must show to impulse trains (CISPR 16-1-1),
// relative to the band's reference repetition frequency, with its tolerance: bands A (configuration
// 0, below 150 kHz, reference 25 Hz), B (configuration 1, 150 kHz to 30 MHz) and C/D (configuration
// 2, above 30 MHz), both referred to 100 Hz.
struct PulseResponseRow {
    double prf_hz;
    double relative_db;
    double tolerance_db;
};
struct BandPulseResponse {
    double reference_prf_hz;
    // The impulse area whose train at the reference frequency reads as a 66 dBuV sine.
    double reference_area_uvs;
    std::span<const PulseResponseRow> rows;
};
const BandPulseResponse& PulseResponseOf(int config);

// The lowest and highest reading (of each level) over `phases` first-impulse times spread
// evenly over one repetition period, each also moved by 0, 1/4, 1/2 or 3/4 of a frame step.
struct PulseModelRange {
    PulseModelReading low;
    PulseModelReading high;
};
PulseModelRange ModelPulseRange(PulseModelInput input, int phases);

}  // namespace zum::testing
