// The deadline of one serial read or write: the port's time per byte times the bytes, plus
// its constant; none when both are 0. Internal to platform/ (serial_port.cpp,
// serial_port_windows.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace zum::platform {

class SerialDeadline {
  public:
    SerialDeadline(uint32_t per_byte_ms, uint32_t constant_ms, size_t bytes)
        : limited_(per_byte_ms != 0 || constant_ms != 0) {
        // Capped at about 34 years, far beyond any real call and far from overflowing.
        constexpr uint64_t kCapMs = uint64_t{1} << 40;
        const uint64_t per_byte_total =
            per_byte_ms != 0 && bytes > kCapMs / per_byte_ms ? kCapMs : per_byte_ms * bytes;
        const uint64_t total_ms = std::min(per_byte_total + constant_ms, kCapMs);
        end_ = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<int64_t>(total_ms));
    }
    bool limited() const { return limited_; }
    // Milliseconds left, rounded up (0 when passed); -1 when unlimited.
    int RemainingMs() const {
        if (!limited_) return -1;
        const auto left = end_ - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    }

  private:
    bool limited_;
    std::chrono::steady_clock::time_point end_;
};

}  // namespace zum::platform
