// The front end's 16-bit port expander on the I2C bus (write address 42): port 0 drives the
// path switches and the preamplifier, port 1 the LO drive and the IF amplifier among others.
// Data bytes go to port 0 and port 1 in turn.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/sim_i2c_bus.h"

namespace zum::sim {

inline constexpr uint8_t kExpanderAddress = 0x42;

class SimPortExpander final : public SimI2cSlave {
  public:
    SimPortExpander() : SimI2cSlave(kExpanderAddress) {}

    void Receive(size_t index, uint8_t byte) override { (index % 2 == 0 ? port0_ : port1_) = byte; }

    // Last bytes written to the outputs of port 0 and port 1.
    uint8_t Port0() const { return port0_; }
    uint8_t Port1() const { return port1_; }

  private:
    uint8_t port0_ = 0;
    uint8_t port1_ = 0;
};

}  // namespace zum::sim
