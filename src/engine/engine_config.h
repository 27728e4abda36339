// The three analysis configurations of the engine and their constant tables.
//
// A sweep frequency's band picks one of three configurations (RangeIndex): 0 below 150 kHz
// (4096-point FFT at the low sample rate, 3009 bins 46.875 Hz apart), 1 from 150 kHz to
// 30 MHz (2048 points, 1669 bins 3 kHz apart), 2 above (256 points, 211 bins 24 kHz apart).
// Each fixes the frame step, the Gaussian window that gives its resolution bandwidth, the
// map from output bins to FFT bins, the RMS interval and the quasi-peak correction table. The
// bin counts and spacings are the protocol's layouts (protocol/bin_layouts.h), which the
// records the client reads are made of.
//
// The engine state builds the tables once at initialisation (BuildBinMap, BuildFrameWindow,
// BuildQpCorrTable) and derives the per-measurement figures at every reconfiguration
// (FramesPerMeasurement, RmsChunkLen, ArmSamples, SettleSamples). Pure functions over
// constants; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/bin_layouts.h"

namespace zum::engine {

inline constexpr int kConfigCount = protocol::kAnalysisConfigCount;
// Complex samples per block from the digitiser.
inline constexpr int32_t kBlockSamples = 12288;
// The most output bins any configuration has (configuration 0); the result arrays and the
// working calibration table have room for this many per band.
inline constexpr int32_t kMaxBinCount = protocol::kMaxBinCount;
// Entries of a quasi-peak correction table: one per 0.1 dB of peak minus quasi-peak, 0 .. 100 dB.
inline constexpr int32_t kQpCorrEntries = 1001;

struct AnalysisConfig {
    int index;                  // FftConfig
    bool low_rate;              // SampleRate is LowSampleRate (else HighSampleRate)
    int32_t fft_length;         // N
    int fft_order;              // log2 N
    int32_t frame_step;         // S: samples between the starts of consecutive frames
    int32_t bin_count;          // BinCount
    float bin_spacing_hz;       // BinSpacing
    double sigma_divisor;       // window standard deviation = N / sigma_divisor (samples)
    double rms_divisor;         // RMS interval = 1 / rms_divisor seconds
    double real_time_frame_hz;  // frames per second at the digitiser's nominal rates

    // H = (BinCount - 1) / 2: output bin H is the sweep frequency itself.
    int32_t half_span() const { return (bin_count - 1) / 2; }
    // N - S samples carried from one block into the next.
    int32_t carried_samples() const { return fft_length - frame_step; }
    // Complex samples of the configuration's TimeBuffer: the carried tail and one block.
    int32_t time_buffer_samples() const { return carried_samples() + kBlockSamples; }
};

// BinCount and BinSpacing of configuration `config`, from the protocol's layouts.
constexpr int32_t LayoutBinCount(int config) {
    return protocol::kBinLayouts[static_cast<size_t>(config)].bin_count;
}
constexpr float LayoutBinSpacingHz(int config) {
    return static_cast<float>(protocol::kBinLayouts[static_cast<size_t>(config)].bin_spacing_hz);
}

inline constexpr std::array<AnalysisConfig, kConfigCount> kAnalysisConfigs = {{
    {0, true, 4096, 12, 8, LayoutBinCount(0), LayoutBinSpacingHz(0), 11.0, 10.0, 24000.0},
    {1, false, 2048, 11, 128, LayoutBinCount(1), LayoutBinSpacingHz(1), 7.8, 10.0, 48000.0},
    {2, false, 256, 8, 12, LayoutBinCount(2), LayoutBinSpacingHz(2), 14.0, 100.0, 512000.0},
}};

// Output bin i takes FFT bin (i - H) mod N: FFT bins N - H .. N - 1, then 0 .. H.
std::vector<int32_t> BuildBinMap(const AnalysisConfig& config);

// The real part of FrameWindow (its imaginary part is 0): the Gaussian
// w[k] = exp(-1/2 ((k - c) / sigma)^2) / (sigma sqrt(2 pi)), c = N/2 - 1.5, computed in
// double precision and stored as floats. It sums to 1 (0.99990 in configuration 1, whose
// tails are cut), so a tone at a bin centre reads its own amplitude.
std::vector<float> BuildFrameWindow(const AnalysisConfig& config);

// One point of a quasi-peak correction curve: table index (0.1 dB steps) and correction in dB.
struct QpCorrPoint {
    int32_t index;
    double db;
};

// The points each configuration's correction table is drawn through.
std::span<const QpCorrPoint> QpCorrPoints(int config);

// QpCorrTable of a configuration: the straight line between its points at every index
// 0 .. 1000, each value rounded to 0.001 dB (halves away from zero).
std::array<float, kQpCorrEntries> BuildQpCorrTable(int config);

// FramesPerMeasurement = int(float(int(MeasTime / 1000 x SampleRate)) / S + 0.5), all in
// single precision; 1 when that is 0 or less (MeasTime 0 measures one frame). 100 ms gives
// 2400, 4800 and 51 200 frames.
int32_t FramesPerMeasurementFor(uint16_t meas_time_ms, float sample_rate_hz, int32_t frame_step);

// RmsChunkLen = int((SampleRate / S) x (1 / divisor)): the quotient in single precision, the
// product in double precision, truncated: 2400, 4800 and 5120 frames.
int32_t RmsChunkLenFor(float sample_rate_hz, int32_t frame_step, double rms_divisor);

// ArmSamples = int(SampleRate x 0.03) and SettleSamples = int(SampleRate x 0.005), the
// products in single precision, truncated.
int32_t ArmSamplesFor(float sample_rate_hz);
int32_t SettleSamplesFor(float sample_rate_hz);

}  // namespace zum::engine
