// The DAC and the port expander on their own: which address each answers, and how the data
// bytes of a write become channel values and port outputs.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/sim_dac.h"
#include "sim/sim_port_expander.h"

namespace zum::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The data bytes of one write (after the address), in order.
template <typename Slave>
void Write(Slave& slave, const Bytes& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) slave.Receive(i, bytes[i]);
}

TEST(SimDac, CommandsDecodeToChannelValues) {
    struct Case {
        const char* name;
        Bytes data;
        std::array<uint16_t, 4> values;
        uint8_t configured;
    };
    const Case cases[] = {
        {"fast write, A to D",
         {0x00, 100, 0x04, 0xD2, 0x09, 0x29, 0x0F, 0xFF},
         {100, 1234, 2345, 4095},
         0x0},
        {"fast write, power-down bits are not value bits",
         {0x30, 0x01, 0x2A, 0x02},
         {0x001, 0xA02, 0, 0},
         0x0},
        {"fast write, a fifth pair is channel A again",
         {0x00, 1, 0x00, 2, 0x00, 3, 0x00, 4, 0x00, 5},
         {5, 2, 3, 4},
         0x0},
        {"set-up write, channel from bits 2-1",
         {0x42, 0x80, 0x10, 0x46, 0x9F, 0xFF},
         {0, 0x010, 0, 0xFFF},
         0xA},
        {"set-up write, last pair incomplete",
         {0x40, 0x81, 0x23, 0x44, 0x85},
         {0x123, 0, 0, 0},
         0x1},
        {"other command", {0x80, 0x12, 0x34, 0xC0, 0x56, 0x78}, {0, 0, 0, 0}, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDac dac;
        Write(dac, c.data);
        EXPECT_EQ(dac.Values(), c.values);
        EXPECT_EQ(dac.ConfiguredChannels(), c.configured);
    }
}

TEST(SimDac, ValueTakesEffectWithItsLastByte) {
    SimDac dac;
    dac.Receive(0, 0x00);
    dac.Receive(1, 0x10);
    dac.Receive(2, 0x03);
    EXPECT_EQ(dac.Values()[1], 0);  // channel B's first byte only
    dac.Receive(3, 0x45);
    EXPECT_EQ(dac.Values()[1], 0x345);
    // A new write's command byte decides again.
    Write(dac, {0x44, 0x82, 0x22});
    EXPECT_EQ(dac.Values()[0], 0x010);
    EXPECT_EQ(dac.Values()[1], 0x345);
    EXPECT_EQ(dac.Values()[2], 0x222);
    EXPECT_EQ(dac.ConfiguredChannels(), 0x4);
}

TEST(SimI2cDevices, AddressesAndPresence) {
    SimDac dac;
    SimPortExpander expander;
    EXPECT_TRUE(dac.Answers(kDacAddress));
    EXPECT_FALSE(dac.Answers(kDacAddress | 1));  // read address
    EXPECT_FALSE(dac.Answers(kExpanderAddress));
    EXPECT_TRUE(expander.Answers(kExpanderAddress));
    EXPECT_FALSE(expander.Answers(kExpanderAddress | 1));
    EXPECT_FALSE(expander.Answers(kDacAddress));
    dac.SetPresent(false);
    expander.SetPresent(false);
    EXPECT_FALSE(dac.Answers(kDacAddress));
    EXPECT_FALSE(expander.Answers(kExpanderAddress));
}

TEST(SimPortExpander, BytesGoToPort0AndPort1InTurn) {
    SimPortExpander expander;
    Write(expander, {0xE6});
    EXPECT_EQ(expander.Port0(), 0xE6);
    EXPECT_EQ(expander.Port1(), 0x00);
    Write(expander, {0xE2, 0x60, 0x11});
    EXPECT_EQ(expander.Port0(), 0x11);
    EXPECT_EQ(expander.Port1(), 0x60);
}

}  // namespace
}  // namespace zum::sim
