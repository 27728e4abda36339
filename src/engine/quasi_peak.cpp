#include "engine/quasi_peak.h"

#include <cmath>

namespace zum::engine {

double QpFrameRate(int config, float low_sample_rate_hz, float high_sample_rate_hz) {
    switch (config) {
        case 0:
            return static_cast<double>(low_sample_rate_hz) * 0.125;
        case 1:
            return static_cast<double>(high_sample_rate_hz) * 0.0078125;
        default:
            return static_cast<double>(high_sample_rate_hz) / 12.0;
    }
}

std::array<QpCoefficients, 3> ComputeQpCoefficients(float low_sample_rate_hz,
                                                    float high_sample_rate_hz) {
    std::array<QpCoefficients, 3> coefs{};
    for (int config = 0; config < 3; ++config) {
        const double rate = QpFrameRate(config, low_sample_rate_hz, high_sample_rate_hz);
        const QpTimeConstants& tc = kQpTimeConstants[static_cast<size_t>(config)];
        QpCoefficients& c = coefs[static_cast<size_t>(config)];
        if (rate > 0.0) {
            c.charge = std::exp(-1.0 / (rate * tc.charge_s));
            c.discharge = std::exp(-1.0 / (rate * tc.discharge_s));
        }  // else both stay 0, the limit of exp(-1 / (rate x Tc)) as the rate falls to 0
    }
    return coefs;
}

void QuasiPeakSeries(const float* s, size_t m, double start_level, const QpCoefficients& coef,
                     double* out) {
    const float charge = static_cast<float>(coef.charge);
    const float discharge = static_cast<float>(coef.discharge);
    float q = static_cast<float>(start_level);
    for (size_t j = 0; j < m; ++j) {
        q = QuasiPeakStep(q, s[j], charge, discharge);
        out[j] = static_cast<double>(q);
    }
}

}  // namespace zum::engine
