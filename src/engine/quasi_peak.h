// The quasi-peak charge and discharge of the quasi-peak detector: its time constants per
// analysis configuration, the per-frame coefficients made from them, and the recursion.
//
// The coefficients are computed once at initialisation from the two sample rates the
// digitiser reports; the reconfiguration hands the active configuration's pair to the
// detectors. The recursion runs in single precision with the coefficients rounded to
// float, starting from the start level in every measurement.
#pragma once

#include <array>
#include <cstddef>

namespace zum::engine {

// Charge and discharge time constants in seconds.
struct QpTimeConstants {
    double charge_s = 0.0;
    double discharge_s = 0.0;
};

// Configurations 0 (below 150 kHz), 1 (150 kHz to 30 MHz) and 2 (above 30 MHz).
inline constexpr std::array<QpTimeConstants, 3> kQpTimeConstants = {{
    {0.04526, 0.50289},
    {0.00100578, 0.160925},
    {0.00100578, 0.553181},
}};

// Per-frame coefficients: exp(-1 / (frame rate x time constant)).
struct QpCoefficients {
    double charge = 0.0;     // QpChargeCoef
    double discharge = 0.0;  // QpDischargeCoef
};

// The frame rate (frames/s) the quasi-peak coefficients of `config` are made for:
// low x 0.125, high x 0.0078125, high / 12, in double precision.
double QpFrameRate(int config, float low_sample_rate_hz, float high_sample_rate_hz);

// The coefficients of configurations 0, 1 and 2, in double precision. A rate of 0 (the
// digitiser reported none) gives coefficients of 0: the recursion then follows its input on
// a rise and drops to 0 otherwise, which is defined, if useless.
std::array<QpCoefficients, 3> ComputeQpCoefficients(float low_sample_rate_hz,
                                                    float high_sample_rate_hz);

// One frame of the recursion: above the running value q the input s charges it,
// q = (q - s) x charge + s; otherwise q discharges, q = discharge x q.
inline float QuasiPeakStep(float q, float s, float charge, float discharge) {
    return s > q ? (q - s) * charge + s : discharge * q;
}

// Runs the recursion over s[0 .. m-1] from `start_level` (as float) and stores every running
// value, as double, in out[0 .. m-1].
void QuasiPeakSeries(const float* s, size_t m, double start_level, const QpCoefficients& coef,
                     double* out);

}  // namespace zum::engine
