#include "protocol/frequency_word.h"

namespace zum::protocol {

std::optional<uint32_t> EncodeFrequencyWord(uint64_t freq_hz) {
    constexpr uint64_t kValueLimit = uint64_t{1} << 30;
    const struct {
        uint64_t multiplier;
        uint32_t selector;
    } kMultipliers[] = {{1, 0}, {10, 1}, {100, 2}};
    for (const auto& m : kMultipliers) {
        if (freq_hz % m.multiplier == 0 && freq_hz / m.multiplier < kValueLimit)
            return static_cast<uint32_t>(freq_hz / m.multiplier) | (m.selector << 30);
    }
    return std::nullopt;
}

}  // namespace zum::protocol
