// The bin layouts of the three analysis configurations: how many levels a measurement record
// carries for an entry, and how far apart they lie.
//
// A sweep or calibration record holds, per detector, one level for each output bin of the
// analysis configuration of its entry's frequency, centred on that frequency: level i lies at
// freq + (i - HalfSpan()) x bin_spacing_hz. The server's engine measures with these layouts
// (engine_config.h), the bin-configurations reply reports them, and the client reads the
// records by them. Configuration 0 measures below 150 kHz, 1 from there to 30 MHz, 2 above.
#pragma once

#include <array>
#include <cstdint>

namespace zum::protocol {

inline constexpr int kAnalysisConfigCount = 3;

// One configuration's layout: `bin_count` levels, `bin_spacing_hz` apart.
struct BinLayout {
    int32_t bin_count = 0;
    double bin_spacing_hz = 0.0;
    // The bin of the entry's own frequency: (bin_count - 1) / 2.
    constexpr int32_t HalfSpan() const { return (bin_count - 1) / 2; }
    // The span one entry covers: bin_count levels of bin_spacing_hz each.
    constexpr double SpanHz() const { return bin_count * bin_spacing_hz; }
};

// By configuration index. Each spacing is the configuration's sample rate over its FFT
// length (192 kS/s / 4096, 6.144 MS/s / 2048, 6.144 MS/s / 256), so every bin is one FFT bin.
inline constexpr std::array<BinLayout, kAnalysisConfigCount> kBinLayouts = {
    BinLayout{3009, 46.875}, BinLayout{1669, 3000.0}, BinLayout{211, 24000.0}};

// The most levels one detector's array of a record can hold (configuration 0's).
inline constexpr int32_t kMaxBinCount = kBinLayouts[0].bin_count;
static_assert(kBinLayouts[0].bin_count >= kBinLayouts[1].bin_count &&
              kBinLayouts[0].bin_count >= kBinLayouts[2].bin_count);

}  // namespace zum::protocol
