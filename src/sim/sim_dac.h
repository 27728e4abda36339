// The front end's four-channel 12-bit DAC on the I2C bus (write address C0), which sets the
// preselector's tuning voltages.
//
// The first data byte's two top bits select the command. 00: fast write, pairs of
// (power-down bits 5-4 and value bits 11-8, value bits 7-0) for channels A to D in turn.
// 01: set-up write, triplets of (channel in bits 2-1, reference and gain bits 7-4 with value
// bits 11-8, value bits 7-0); the first triplet's first byte is the command itself. Other
// commands are acknowledged and change nothing. Each value takes effect when its last byte is
// acknowledged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/sim_i2c_bus.h"

namespace zum::sim {

inline constexpr uint8_t kDacAddress = 0xC0;

class SimDac final : public SimI2cSlave {
  public:
    SimDac() : SimI2cSlave(kDacAddress) {}

    void Receive(size_t index, uint8_t byte) override;

    // Last value written to each channel (A to D).
    const std::array<uint16_t, 4>& Values() const { return values_; }
    // Bit k: channel k (A = 0) has had a set-up write.
    uint8_t ConfiguredChannels() const { return configured_channels_; }

  private:
    enum class Command { kFastWrite, kSetUp, kOther };

    std::array<uint16_t, 4> values_{};
    uint8_t configured_channels_ = 0;
    Command command_ = Command::kOther;
    uint8_t upper_ = 0;
    size_t channel_ = 0;
};

}  // namespace zum::sim
