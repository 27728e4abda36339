// The MPSSE engine on its own, against a recording circuit on its low byte: how commands are
// framed across writes, what the clocking commands do to the pins and read back, the answers
// and the stalled engine, and what entering and leaving the mode do to the set-up.
#include "sim/sim_mpsse_engine.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zum::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kClock = 0x01;    // ADBUS0
constexpr uint8_t kDataOut = 0x02;  // ADBUS1
constexpr uint8_t kDataIn = 0x04;   // ADBUS2

// Records every drive; ADBUS2 reads the next bit of `data_in` at each rising clock edge.
class RecordingWiring final : public SimDataBusWiring {
  public:
    void DriveDataBus(const SimDataBusDrive& drive) override {
        const bool rising = (drive.value & kClock) != 0 && (last_.value & kClock) == 0;
        if (rising && next_bit < data_in.size()) in_level_ = data_in[next_bit++];
        drives.push_back(drive);
        last_ = drive;
    }
    uint8_t DataBusLevels() const override {
        const auto outputs = static_cast<uint8_t>(last_.value & last_.direction);
        return static_cast<uint8_t>((outputs & ~kDataIn) | (in_level_ ? kDataIn : 0));
    }

    // The data-out level at each rising clock edge among the drives.
    Bytes SampledBits() const {
        Bytes bits;
        for (size_t i = 1; i < drives.size(); ++i) {
            if ((drives[i].value & kClock) != 0 && (drives[i - 1].value & kClock) == 0) {
                bits.push_back((drives[i].value & kDataOut) != 0 ? 1 : 0);
            }
        }
        return bits;
    }

    std::vector<SimDataBusDrive> drives;
    std::vector<bool> data_in;
    size_t next_bit = 0;

  private:
    SimDataBusDrive last_;
    bool in_level_ = false;
};

Bytes BitsOf(std::initializer_list<uint8_t> bytes) {
    Bytes bits;
    for (const uint8_t b : bytes) {
        for (int bit = 7; bit >= 0; --bit) bits.push_back((b >> bit) & 1);
    }
    return bits;
}

class MpsseEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { engine_.Enter(); }

    RecordingWiring wiring_;
    SimMpsseEngine engine_{wiring_};
};

TEST_F(MpsseEngineTest, CommandsSplitAcrossWritesRunOnceComplete) {
    EXPECT_EQ(engine_.Feed(Bytes{0x86, 0x34}.data(), 2), Bytes{});
    EXPECT_EQ(engine_.Setup().divisor, 0);
    EXPECT_EQ(engine_.Feed(Bytes{0x12}.data(), 1), Bytes{});
    EXPECT_EQ(engine_.Setup().divisor, 0x1234);

    // A byte clock-out waits for its length and then for every data byte.
    wiring_.drives.clear();
    const Bytes clock_out = {0x80, 0x00, 0x03, 0x11, 0x01, 0x00, 0xA5, 0x3C};
    for (const uint8_t b : clock_out) EXPECT_EQ(engine_.Feed(&b, 1), Bytes{});
    EXPECT_EQ(wiring_.SampledBits(), BitsOf({0xA5, 0x3C}));

    // A device reset drops a half-received command.
    engine_.Feed(Bytes{0x86, 0x01}.data(), 2);
    engine_.Reset();
    EXPECT_EQ(engine_.Feed(Bytes{0xAA}.data(), 1), (Bytes{0xFA, 0xAA}));
    EXPECT_EQ(engine_.Setup().divisor, 0x1234);
}

TEST_F(MpsseEngineTest, ClockingDrivesTheClockAndDataPins) {
    const Bytes commands = {0x8A, 0x86, 0xC8, 0x00, 0x80, 0xF0, 0x03, 0x11, 0x00, 0x00, 0x81};
    engine_.Feed(commands.data(), commands.size());
    ASSERT_GE(wiring_.drives.size(), 2u);
    // The pin write, then per bit: data, clock high, clock low; data changes only while the
    // clock is low, and every edge says it belongs to a clocking command at the data clock.
    const SimDataBusDrive pin_write = wiring_.drives[1];
    EXPECT_EQ(pin_write.value, 0xF0);
    EXPECT_EQ(pin_write.direction, 0x03);
    EXPECT_FALSE(pin_write.clocking);
    EXPECT_EQ(pin_write.command, 3u);  // the third command since power-on
    ASSERT_EQ(wiring_.drives.size(), 2u + 8 * 3);
    for (size_t i = 2; i < wiring_.drives.size(); ++i) {
        const SimDataBusDrive& d = wiring_.drives[i];
        EXPECT_TRUE(d.clocking);
        EXPECT_EQ(d.command, 4u);
        EXPECT_NEAR(d.clock_hz, 149253.7, 0.1);
        EXPECT_EQ(d.direction, 0x03);
        EXPECT_EQ(d.value & 0xF0, 0xF0);  // the other pins keep their levels
        if ((d.value & kDataOut) != (wiring_.drives[i - 1].value & kDataOut)) {
            EXPECT_EQ(d.value & kClock, 0) << i;
        }
    }
    EXPECT_EQ(wiring_.SampledBits(), BitsOf({0x81}));
}

TEST_F(MpsseEngineTest, BitReadsShiftIntoOneRegister) {
    wiring_.data_in = {true, false, true, true, false, false, true, true, false};
    EXPECT_EQ(engine_.Feed(Bytes{0x80, 0x00, 0x03}.data(), 3), Bytes{});  // clock low
    EXPECT_EQ(engine_.Feed(Bytes{0x22, 0x07}.data(), 2), Bytes{0xB3});
    // One more bit enters at bit 0; the bits above keep the earlier reads.
    EXPECT_EQ(engine_.Feed(Bytes{0x22, 0x00}.data(), 2), Bytes{0x66});

    // Loopback reads data out instead of data in.
    const Bytes loopback = {0x84, 0x80, 0x02, 0x03, 0x22, 0x00, 0x85};
    wiring_.data_in = {false};
    wiring_.next_bit = 0;
    EXPECT_EQ(engine_.Feed(loopback.data(), loopback.size()), Bytes{0xCD});
    EXPECT_FALSE(engine_.Setup().loopback);
}

TEST_F(MpsseEngineTest, BadCommandsAndTheStalledEngine) {
    const Bytes mixed = {0xAB, 0x87, 0x00};
    EXPECT_EQ(engine_.Feed(mixed.data(), mixed.size()), (Bytes{0xFA, 0xAB, 0xFA, 0x00}));
    EXPECT_EQ(engine_.Setup().bad_commands, 2u);
    EXPECT_EQ(engine_.Setup().send_immediates, 1u);
    engine_.SetEchoesBadCommands(false);
    EXPECT_EQ(engine_.Feed(mixed.data(), 1), Bytes{});
    EXPECT_EQ(engine_.Setup().bad_commands, 3u);
    engine_.SetEchoesBadCommands(true);

    // Adaptive clocking: the first clocking command waits for ever; the commands before it
    // ran, it and everything after it are lost until a reset.
    const Bytes stalled = {0x96, 0x86, 0x05, 0x00, 0x22, 0x00, 0xAA, 0x86, 0x07, 0x00};
    EXPECT_EQ(engine_.Feed(stalled.data(), stalled.size()), Bytes{});
    EXPECT_EQ(engine_.Setup().divisor, 5);
    EXPECT_EQ(engine_.Feed(Bytes{0xAA}.data(), 1), Bytes{});
    engine_.Reset();
    EXPECT_EQ(engine_.Feed(Bytes{0xAA, 0x97}.data(), 2), (Bytes{0xFA, 0xAA}));
    EXPECT_EQ(engine_.Feed(Bytes{0x22, 0x00}.data(), 2).size(), 1u);
}

TEST_F(MpsseEngineTest, EnteringStartsFromPowerOnLeavingReleasesThePins) {
    const Bytes set_up = {0x8A, 0x9E, 0x07, 0x00, 0x86, 0xC8, 0x00, 0x80, 0xFC, 0xFB};
    engine_.Feed(set_up.data(), set_up.size());
    EXPECT_EQ(engine_.Setup().drive_zero_low, 0x07);
    EXPECT_EQ(engine_.Setup().low_direction, 0xFB);

    engine_.Leave();
    EXPECT_EQ(wiring_.drives.back().direction, 0x00);
    EXPECT_EQ(engine_.Setup().divisor, 200);  // reported until the engine is entered again
    EXPECT_EQ(engine_.Setup().drive_zero_low, 0x07);

    engine_.Enter();
    EXPECT_EQ(wiring_.drives.back().direction, 0x00);
    EXPECT_EQ(wiring_.drives.back().drive_zero, 0x00);
    EXPECT_EQ(engine_.Setup().divisor, 0);
    EXPECT_TRUE(engine_.Setup().divide_by_5);
    EXPECT_DOUBLE_EQ(engine_.Setup().ClockHz(), 6.0e6);
    // The command count goes on: it is the clock of the bus timing.
    engine_.Feed(Bytes{0x87}.data(), 1);
    engine_.Feed(Bytes{0x80, 0xFF, 0x00}.data(), 3);
    EXPECT_EQ(wiring_.drives.back().command, 6u);
}

}  // namespace
}  // namespace zum::sim
