// Shared pieces of the engine tests: the three analysis configurations as the detectors see
// them, their bin maps, result arrays with sentinels, and reproducible magnitude data.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/detectors.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"

namespace zum::engine::testing {

// The simulated digitiser's two rates.
inline constexpr float kLowSampleRate = 192000.0f;
inline constexpr float kHighSampleRate = 6144000.0f;

struct TestConfig {
    int index;
    int32_t fft_length;     // N
    int32_t bin_count;      // output bins
    double frame_rate;      // frames/s
    int32_t rms_chunk_len;  // frames per RMS interval
};

inline constexpr TestConfig kConfigs[3] = {
    {0, 4096, 3009, 24000.0, 2400},
    {1, 2048, 1669, 48000.0, 4800},
    {2, 256, 211, 512000.0, 5120},
};

// InitLevel for a level offset of 0 dB: 10^(-30 / 20).
inline double StartLevel() {
    return std::pow(10.0, -30.0 / 20.0);
}

inline QpCoefficients QpOf(int config) {
    return ComputeQpCoefficients(kLowSampleRate, kHighSampleRate)[static_cast<size_t>(config)];
}

// A configuration's detector settings for `frames` frames and RMS intervals of `chunk_len`
// (none when 0); no mask, meters or results yet.
inline DetectorParams ParamsOf(const TestConfig& c, int32_t frames, int32_t chunk_len) {
    DetectorParams params;
    params.frames = frames;
    params.rms_chunk_len = chunk_len;
    params.rms_chunk_count = chunk_len > 0 ? frames / chunk_len : 0;
    params.start_level = StartLevel();
    params.qp = QpOf(c.index);
    params.taps = kMeterTaps[static_cast<size_t>(c.index)];
    return params;
}

// Output bin i reads FFT bin (i - H) mod N, H = (bins - 1) / 2.
inline std::vector<int32_t> MakeBinMap(int32_t fft_length, int32_t bin_count) {
    const int32_t half = (bin_count - 1) / 2;
    std::vector<int32_t> map(static_cast<size_t>(bin_count));
    for (int32_t i = 0; i < bin_count; ++i) {
        map[static_cast<size_t>(i)] = ((i - half) % fft_length + fft_length) % fft_length;
    }
    return map;
}

// The five result arrays, filled with a sentinel that no detector produces.
struct ResultArrays {
    static constexpr float kSentinel = -12345.0f;
    explicit ResultArrays(int32_t bins)
        : peak(static_cast<size_t>(bins), kSentinel),
          quasi_peak(peak),
          average(peak),
          rms(peak),
          rms_average(peak) {}
    void Fill(float value) {
        for (auto* v : {&peak, &quasi_peak, &average, &rms, &rms_average}) {
            std::fill(v->begin(), v->end(), value);
        }
    }
    DetectorResults View() {
        return {peak.data(), quasi_peak.data(), average.data(), rms.data(), rms_average.data()};
    }
    std::vector<float> peak, quasi_peak, average, rms, rms_average;
};

// Magnitudes that exercise every branch of the detectors: noise with a level of its own per
// column, a few steady tones and sparse impulses, so the quasi-peak both charges and
// discharges. Frame r, column c at [r * columns + c]. A small linear congruential generator
// keeps it reproducible and quick.
inline std::vector<float> MagnitudeData(int32_t frames, int32_t columns, uint32_t seed) {
    uint32_t state = seed * 2654435761u + 1u;
    const auto unit = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;  // [0, 1)
    };
    std::vector<float> column_level(static_cast<size_t>(columns));
    for (float& level : column_level) level = 0.001f + 0.1f * unit() * unit();
    std::vector<float> data(static_cast<size_t>(frames) * static_cast<size_t>(columns));
    for (int32_t r = 0; r < frames; ++r) {
        for (int32_t c = 0; c < columns; ++c) {
            const float u = unit();
            float v = column_level[static_cast<size_t>(c)] * 2.0f * u;
            if (c % 97 == 5) v += 0.5f;                         // a steady tone
            if ((state & 0x3ff) == 0x155) v += 20.0f * unit();  // an impulse, one in 1024
            data[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)] =
                v;
        }
    }
    return data;
}

// The meter filter in direct form I, with the history of a constant `level` (what the steady
// state at `level` stands for): the same filter written the other way, for comparisons.
inline std::vector<double> DirectFormOne(const MeterTaps& t, double level,
                                         const std::vector<double>& x) {
    double x1 = level, x2 = level, y1 = level, y2 = level;
    std::vector<double> y(x.size());
    for (size_t j = 0; j < x.size(); ++j) {
        y[j] = t.b0 * x[j] + t.b1 * x1 + t.b2 * x2 - t.a1 * y1 - t.a2 * y2;
        x2 = x1;
        x1 = x[j];
        y2 = y1;
        y1 = y[j];
    }
    return y;
}

}  // namespace zum::engine::testing
