// Bands of the calibration tables: the band number of a frequency and each band's first
// re-indexed point.
//
// A band number (0 to 60) is the key under which calibration corrections are stored
// (CalFftSlice) and under which the engine picks its analysis configuration: 0 below
// 150 kHz, 1 from 150 kHz to below 5 MHz, then one band per 5 MHz, 60 from 295 MHz up.
// Header-only so that the hardware control and the engine use the same function.
#pragma once

#include <array>
#include <cstdint>

namespace zum::store {

inline constexpr int kCalBandCount = 61;        // bands 0 .. 60
inline constexpr int kCalPointsPerBand = 3009;  // corrections held per band

// Band number of a frequency: 0 below 150 000 Hz, else min(60, freq / 5 MHz + 1).
constexpr int32_t BandIndex(uint64_t freq_hz) {
    if (freq_hz < 150000) return 0;
    const uint64_t band = freq_hz / 5000000 + 1;
    return band > 60 ? 60 : static_cast<int32_t>(band);
}

// The frequency given to the first point of band k (0 .. 61) when a band copy re-indexes
// its points: 9 kHz, 150 kHz, then a 15 MHz pattern of three bands starting at 0, 4.992 and
// 9.984 MHz past each multiple of 15 MHz from 30 MHz.
constexpr std::array<uint64_t, 62> MakeCalBandStartFreq() {
    std::array<uint64_t, 62> start{9000, 150000, 4998000, 9999000, 15000000, 19998000, 24999000};
    constexpr uint64_t kStep[3] = {0, 4992000, 9984000};
    for (int k = 7; k < 62; ++k) {
        start[k] = 30000000 + 15000000 * static_cast<uint64_t>((k - 7) / 3) + kStep[(k - 7) % 3];
    }
    return start;
}
inline constexpr std::array<uint64_t, 62> CalBandStartFreq = MakeCalBandStartFreq();

}  // namespace zum::store
