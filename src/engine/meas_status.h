// MeasStatus: the engine's status byte, which the results reply sends to the client.
//
// Bit 0 RingOverflow, 1 SweepDone, 2 MaxAttenuation, 3 SliceDone, 4 FrontEndSenseBit; bits 5
// to 7 are always 0. Two threads write it: the acquisition thread (the engine and the tuning
// it runs) and the main thread (the commands that clear bits, and the results command, which
// reads the byte and clears MaxAttenuation in one step). So it is one atomic byte, bits set
// with fetch-or and cleared with fetch-and, and no bit another thread sets at the same moment
// is ever lost. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "hardware/front_end_tuning.h"

namespace zum::engine {

inline constexpr uint8_t kRingOverflow = 1u << 0;
inline constexpr uint8_t kSweepDone = 1u << 1;
inline constexpr uint8_t kMaxAttenuation = 1u << 2;
inline constexpr uint8_t kSliceDone = 1u << 3;
inline constexpr uint8_t kFrontEndSenseBit = 1u << 4;

class MeasStatus final : public hardware::FrontEndSenseSink {
  public:
    uint8_t Load() const { return bits_.load(std::memory_order_acquire); }
    bool Test(uint8_t bits) const { return (Load() & bits) != 0; }
    void Set(uint8_t bits) { bits_.fetch_or(bits, std::memory_order_acq_rel); }
    void Clear(uint8_t bits) {
        bits_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel);
    }
    // The byte as it was, with `bits` cleared in the same atomic step (the results reply
    // reports MaxAttenuation once).
    uint8_t LoadAndClear(uint8_t bits) {
        return bits_.fetch_and(static_cast<uint8_t>(~bits), std::memory_order_acq_rel);
    }

    // The front-end tuning's report of its sense line (FrontEndSenseBit).
    void SetFrontEndSenseBit(bool high) override {
        if (high) {
            Set(kFrontEndSenseBit);
        } else {
            Clear(kFrontEndSenseBit);
        }
    }

  private:
    std::atomic<uint8_t> bits_{0};
};

}  // namespace zum::engine
