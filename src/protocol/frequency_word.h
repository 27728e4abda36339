// The 32-bit frequency word of the sweep, calibration and tracking-generator requests: the
// low 30 bits hold a value, the top two bits its multiplier (00 and 11: 1, 01: 10, 10: 100).
// Decoded by the server's request decoders, encoded by the client.
#pragma once

#include <cstdint>
#include <optional>

namespace zum::protocol {

// The frequency in Hz a word stands for.
constexpr uint64_t DecodeFrequencyWord(uint32_t word) {
    const uint64_t value = word & 0x3FFFFFFFu;
    switch (word >> 30) {
        case 1:
            return value * 10;
        case 2:
            return value * 100;
        default:
            return value;
    }
}

// The word for `freq_hz`: the smallest multiplier that holds the frequency exactly. Nothing
// for a frequency no word holds (from 2^30 Hz on, one that is not a whole multiple of 10 or
// 100 that fits).
std::optional<uint32_t> EncodeFrequencyWord(uint64_t freq_hz);

}  // namespace zum::protocol
