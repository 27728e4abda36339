// The meter filter of the quasi-peak, average and RMS-average detectors, and the per-bin
// filter states the engine keeps for each analysis configuration.
//
// The filter is a critically damped second-order low-pass (double pole, unit gain at zero
// frequency) in double precision, transposed direct form II: taps b0, b1, b2 over 1, a1, a2.
// At the configuration's frame rate its time constant is about 0.16 s (configurations 0 and
// 1) and 0.10 s (configuration 2), the indicating-meter behaviour of an EMI receiver.
//
// MeterStep is the one definition of the arithmetic: the batch detectors and the streaming
// detectors perform exactly its operations in its order, which is what makes their results
// bit-identical. The engine is built with floating-point contraction off, so no compiler
// turns a multiply and an add into a fused multiply-add on one path and not on another.
//
// States are created once per configuration at initialisation (MeterStateSet), reset to the
// steady state at the start level by the reconfiguration and before every measurement, and
// otherwise carried from one measurement to the next. The detectors write the states of a
// measurement back when it is complete.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zum::engine {

// Numerator b0, b1, b2 and denominator 1, a1, a2 of one configuration's meter filter.
struct MeterTaps {
    double b0 = 0.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;
};

// The taps of analysis configurations 0, 1 and 2 (frame rates 24 000, 48 000 and 512 000 /s).
inline constexpr std::array<MeterTaps, 3> kMeterTaps = {{
    {1.661577829276e-8, 3.323155658552e-8, 1.661577829276e-8, -1.9994843911824998,
     0.999484457645613},
    {4.15447994415e-9, 8.3089598883e-9, 4.15447994415e-9, -1.999742178978541, 0.9997421955964607},
    {9.348628283e-11, 1.8697256567e-10, 9.348628283e-11, -1.9999613246780839, 0.999961325052029},
}};

// The two delay elements of one filter.
struct MeterState {
    double z1 = 0.0;
    double z2 = 0.0;
};

// The state in which a constant input `level` passes unchanged from the first sample:
// z2 = level (b2 - a2), z1 = level (b1 - a1) + z2.
inline MeterState SteadyMeterState(const MeterTaps& taps, double level) {
    MeterState state;
    state.z2 = level * (taps.b2 - taps.a2);
    state.z1 = level * (taps.b1 - taps.a1) + state.z2;
    return state;
}

// One sample through the filter; returns the output and advances the state.
inline double MeterStep(const MeterTaps& taps, MeterState& state, double x) {
    const double y = taps.b0 * x + state.z1;
    state.z1 = taps.b1 * x - taps.a1 * y + state.z2;
    state.z2 = taps.b2 * x - taps.a2 * y;
    return y;
}

// Filters n samples of `in` into `out` (which may be `in`), continuing from `state`.
void FilterSeries(const MeterTaps& taps, MeterState& state, const double* in, double* out,
                  size_t n);

// The three meter states of every output bin of one analysis configuration.
struct MeterStateSet {
    MeterStateSet() = default;
    explicit MeterStateSet(int32_t bin_count);

    // Every state of every bin to the steady state at `level` (the start level).
    void Reset(const MeterTaps& taps, double level);
    int32_t bin_count() const { return static_cast<int32_t>(quasi_peak.size()); }

    std::vector<MeterState> quasi_peak;   // quasi-peak meter, one per output bin
    std::vector<MeterState> average;      // average meter
    std::vector<MeterState> rms_average;  // RMS-average meter
};

}  // namespace zum::engine
