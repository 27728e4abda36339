#include "engine/engine_config.h"

#include <cmath>
#include <numbers>

namespace zum::engine {
namespace {

constexpr QpCorrPoint kQpCorrPoints0[] = {{0, 0.0},   {70, 0.0},  {106, 0.2}, {148, 0.814},
                                          {211, 1.7}, {243, 0.9}, {1000, 0.9}};
constexpr QpCorrPoint kQpCorrPoints1[] = {{0, 0.0},   {60, -0.4}, {134, 0.5}, {179, 1.5},
                                          {290, 2.1}, {307, 1.8}, {1000, 1.8}};
// Configuration 2 lifts peak-minus-quasi-peak differences of 28.5 to 40.6 dB by 2.1 to 2.24 dB
// but everything from 41.3 dB on by 0.37 dB only. Impulse trains of 2 Hz and 1 Hz above 30 MHz
// fall there (40.7 to 41.4 dB and about 45 dB: the 0.55 s discharge and the 0.10 s meter hold
// them 2.7 and 3.7 dB below the charge's own peak), so they read 1.3 to 3.6 dB and 4.2 to
// 6.1 dB below the CISPR 16-1-1 pulse response at those rates (settled to 2 s measurements);
// bands A and B meet theirs. The table is kept as it stands;
// tests/integration/qp_pulse_response_test.cpp measures all three bands.
constexpr QpCorrPoint kQpCorrPoints2[] = {{0, 0.0},    {70, 0.0},     {150, 0.8},
                                          {232, 1.72}, {233, 1.7341}, {285, 2.1},
                                          {406, 2.24}, {413, 0.37},   {1000, 0.37}};

}  // namespace

std::vector<int32_t> BuildBinMap(const AnalysisConfig& config) {
    const int32_t n = config.fft_length;
    const int32_t half = config.half_span();
    std::vector<int32_t> map(static_cast<size_t>(config.bin_count));
    for (int32_t i = 0; i < config.bin_count; ++i) {
        map[static_cast<size_t>(i)] = ((i - half) % n + n) % n;
    }
    return map;
}

std::vector<float> BuildFrameWindow(const AnalysisConfig& config) {
    const int32_t n = config.fft_length;
    const double sigma = static_cast<double>(n) / config.sigma_divisor;
    const double centre = static_cast<double>(n) / 2.0 - 1.5;
    const double scale = 1.0 / (sigma * std::sqrt(2.0 * std::numbers::pi));
    std::vector<float> window(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        const double x = (static_cast<double>(k) - centre) / sigma;
        window[static_cast<size_t>(k)] = static_cast<float>(std::exp(-0.5 * x * x) * scale);
    }
    return window;
}

std::span<const QpCorrPoint> QpCorrPoints(int config) {
    switch (config) {
        case 0:
            return kQpCorrPoints0;
        case 1:
            return kQpCorrPoints1;
        default:
            return kQpCorrPoints2;
    }
}

std::array<float, kQpCorrEntries> BuildQpCorrTable(int config) {
    const std::span<const QpCorrPoint> points = QpCorrPoints(config);
    std::array<float, kQpCorrEntries> table{};
    for (size_t seg = 0; seg + 1 < points.size(); ++seg) {
        const QpCorrPoint& a = points[seg];
        const QpCorrPoint& b = points[seg + 1];
        for (int32_t i = a.index; i <= b.index; ++i) {
            const double t =
                static_cast<double>(i - a.index) / static_cast<double>(b.index - a.index);
            const double db = a.db + (b.db - a.db) * t;
            table[static_cast<size_t>(i)] = static_cast<float>(std::round(db * 1000.0) / 1000.0);
        }
    }
    return table;
}

int32_t FramesPerMeasurementFor(uint16_t meas_time_ms, float sample_rate_hz, int32_t frame_step) {
    const float samples = static_cast<float>(meas_time_ms) / 1000.0f * sample_rate_hz;
    const float whole = static_cast<float>(static_cast<int32_t>(samples));
    const auto frames = static_cast<int32_t>(whole / static_cast<float>(frame_step) + 0.5f);
    return frames <= 0 ? 1 : frames;
}

int32_t RmsChunkLenFor(float sample_rate_hz, int32_t frame_step, double rms_divisor) {
    const float frame_rate = sample_rate_hz / static_cast<float>(frame_step);
    return static_cast<int32_t>(static_cast<double>(frame_rate) * (1.0 / rms_divisor));
}

int32_t ArmSamplesFor(float sample_rate_hz) {
    return static_cast<int32_t>(sample_rate_hz * 0.03f);
}

int32_t SettleSamplesFor(float sample_rate_hz) {
    return static_cast<int32_t>(sample_rate_hz * 0.005f);
}

}  // namespace zum::engine
