// The I2C bus on its own, driven line by line: start and stop conditions, the order of a
// change of both lines, acknowledges and refusals, which slave gets a transaction, the clock
// the slaves follow, and the timing figures of the log.
#include "sim/sim_i2c_bus.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace zum::sim {
namespace {

using Bytes = std::vector<uint8_t>;

class RecordingSlave final : public SimI2cSlave {
  public:
    explicit RecordingSlave(uint8_t address) : SimI2cSlave(address) {}
    void Receive(size_t index, uint8_t byte) override { received.emplace_back(index, byte); }

    std::vector<std::pair<size_t, uint8_t>> received;
};

class I2cBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_.Attach(first_);
        bus_.Attach(second_);
    }

    // One change of the master's drive (true: released), one command later than the last.
    void Lines(bool scl, bool sda, I2cLineDrive sda_high = I2cLineDrive::kReleased) {
        bus_.Drive(scl ? I2cLineDrive::kReleased : I2cLineDrive::kLow,
                   sda ? sda_high : I2cLineDrive::kLow,
                   {.command = ++command_, .clock_hz = clock_hz_, .clocking = clocking_});
    }

    void Start() {
        Lines(true, true);
        Lines(true, false);
        Lines(false, false);
    }

    void Stop() {
        Lines(false, false);
        Lines(true, false);
        Lines(true, true);
    }

    // Eight bits, then the acknowledge clock with SDA released; true when SDA was low while
    // SCL was high in the ninth clock.
    bool Byte(uint8_t byte, I2cLineDrive sda_high = I2cLineDrive::kReleased) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool level = ((byte >> bit) & 1) != 0;
            Lines(false, level, sda_high);
            Lines(true, level, sda_high);
            Lines(false, level, sda_high);
        }
        Lines(false, true, sda_high);
        Lines(true, true, sda_high);
        const bool acknowledged = !bus_.SdaLevel();
        Lines(false, true, sda_high);
        return acknowledged;
    }

    std::vector<bool> Transaction(std::initializer_list<uint8_t> bytes) {
        Start();
        std::vector<bool> acks;
        for (const uint8_t b : bytes) acks.push_back(Byte(b));
        Stop();
        return acks;
    }

    SimI2cBus bus_;
    RecordingSlave first_{0xC0};
    RecordingSlave second_{0x42};
    uint32_t command_ = 0;
    double clock_hz_ = 100.0e3;
    bool clocking_ = true;
};

TEST_F(I2cBusTest, TransactionGoesToTheSlaveThatAnswers) {
    EXPECT_EQ(Transaction({0x42, 0x12, 0x34}), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(first_.received.empty());
    EXPECT_EQ(second_.received, (std::vector<std::pair<size_t, uint8_t>>{{0, 0x12}, {1, 0x34}}));
    EXPECT_EQ(bus_.AcknowledgedTransactions(), 1u);

    const auto log = bus_.Transactions();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bytes, (Bytes{0x42, 0x12, 0x34}));
    EXPECT_EQ(log[0].acknowledged, 3u);
    EXPECT_TRUE(log[0].stopped);
    EXPECT_EQ(log[0].start_hold_commands, 1u);  // SDA low, then SCL low one command later
    EXPECT_EQ(log[0].stop_setup_commands, 1u);
    EXPECT_DOUBLE_EQ(log[0].scl_hz, 100.0e3);

    // Nobody at the address: nothing is acknowledged and the bytes after it are not taken.
    EXPECT_EQ(Transaction({0x44, 0x12}), (std::vector<bool>{false, false}));
    EXPECT_EQ(bus_.Transactions().back().bytes, Bytes{0x44});
    EXPECT_EQ(bus_.Transactions().back().acknowledged, 0u);
    EXPECT_EQ(bus_.AcknowledgedTransactions(), 1u);
    EXPECT_EQ(second_.received.size(), 2u);
}

TEST_F(I2cBusTest, FirstSlaveAnsweringAnAddressGetsIt) {
    RecordingSlave twin(0xC0);
    bus_.Attach(twin);
    EXPECT_EQ(Transaction({0xC0, 0x55}), (std::vector<bool>{true, true}));
    EXPECT_EQ(first_.received.size(), 1u);
    EXPECT_TRUE(twin.received.empty());
}

TEST_F(I2cBusTest, RefusedByteEndsWhatTheSlaveTakesUntilTheStop) {
    bus_.SetRefusedBytePosition(2);
    EXPECT_EQ(Transaction({0xC0, 0x01, 0x02, 0x03}), (std::vector<bool>{true, true, false, false}));
    EXPECT_EQ(first_.received, (std::vector<std::pair<size_t, uint8_t>>{{0, 0x01}}));
    EXPECT_EQ(bus_.Transactions().back().bytes, (Bytes{0xC0, 0x01, 0x02}));
    EXPECT_EQ(bus_.Transactions().back().acknowledged, 2u);

    // Position 0: no slave acknowledges anything.
    bus_.SetRefusedBytePosition(0);
    EXPECT_EQ(Transaction({0x42, 0x01}), (std::vector<bool>{false, false}));
    bus_.SetRefusedBytePosition(-1);
    EXPECT_EQ(Transaction({0x42, 0x01}), (std::vector<bool>{true, true}));
}

TEST_F(I2cBusTest, RepeatedStartClosesTheTransactionUnstopped) {
    Start();
    EXPECT_TRUE(Byte(0xC0));
    Lines(false, true);
    Start();
    EXPECT_TRUE(Byte(0x42));
    const auto log = bus_.Transactions();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].stopped);
    EXPECT_FALSE(log[1].stopped);  // still open
    Stop();
    EXPECT_TRUE(bus_.Transactions().back().stopped);
    EXPECT_EQ(bus_.AcknowledgedTransactions(), 2u);

    // Clearing forgets the closed transactions.
    Start();
    bus_.ClearTransactions();
    EXPECT_EQ(bus_.Transactions().size(), 1u);
}

TEST_F(I2cBusTest, SclChangesBeforeSdaWhenBothChange) {
    Start();
    EXPECT_TRUE(Byte(0xC0));
    // SCL low and SDA high; one change raises SCL and pulls SDA low: SCL goes first, so SDA
    // falls while SCL is high, which is a start condition in the middle of the transaction.
    Lines(false, true);
    Lines(true, false);
    const auto log = bus_.Transactions();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].stopped);
    EXPECT_TRUE(log[1].bytes.empty());
}

TEST_F(I2cBusTest, SdaDrivenHighHidesTheAcknowledge) {
    Start();
    EXPECT_FALSE(Byte(0xC0, I2cLineDrive::kHigh));
    // The slave did acknowledge; the master's driver held the line high over it.
    EXPECT_EQ(bus_.Transactions().back().acknowledged, 1u);
}

TEST_F(I2cBusTest, SlavesFollowClockingUpToFastMode) {
    struct Case {
        double clock_hz;
        bool clocking;
        bool followed;
    };
    const Case cases[] = {
        {kI2cMaxSclHz, true, true},
        {kI2cMaxSclHz * 1.01, true, false},
        {6.0e6, true, false},
        {6.0e6, false, true},  // pin writes come slower than any data clock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock_hz);
        clock_hz_ = c.clock_hz;
        clocking_ = false;  // start and stop are pin writes
        Start();
        clocking_ = c.clocking;
        EXPECT_EQ(Byte(0x42), c.followed);
        clocking_ = false;
        Stop();
        const SimI2cTransaction t = bus_.Transactions().back();
        EXPECT_EQ(t.bytes.size(), c.followed ? 1u : 0u);
        EXPECT_TRUE(t.stopped);
    }
}

}  // namespace
}  // namespace zum::sim
