// The USB front-end link against the simulated front end: device lookup, MPSSE set-up and
// synchronisation, the I2C transactions byte for byte and as the DAC and port expander
// decode them, the synthesizer shift and the sense line.
#include "hardware/front_end_link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/i2c_sequences.h"
#include "platform/sleeper.h"
#include "sim/sim_front_end.h"
#include "store/general_params.h"

namespace zum::hardware {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FtFunction;

Bytes Repeat(const Bytes& unit, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The sequences as the link must put them on the wire, written out independently of the
// link's own tables.
const Bytes kPreamble = {0x80, 0xFF, 0xFB, 0x82, 0xFF, 0x40};
// Command 0x80 takes a pin value and a direction. Bit 0 is the clock and bit 1 the data line: 0xFD
// drops data while the clock is high, which is the I2C start condition, and 0xFC then drops the
// clock. The repeats hold each state longer. Direction 0xFB leaves bit 2 as an input.
const Bytes kStart =
    Concat({Repeat({0x80, 0xFD, 0xFB}, 4), Repeat({0x80, 0xFC, 0xFB}, 4), {0x82, 0xBF, 0x40}});
// The reverse of the start: both lines low, then the clock up, then data up while the clock is
// high, which is the I2C stop condition.
const Bytes kStop = Concat({Repeat({0x80, 0xFC, 0xFB}, 4),
                            Repeat({0x80, 0xFD, 0xFB}, 4),
                            Repeat({0x80, 0xFF, 0xFB}, 4),
                            {0x82, 0xFF, 0x40}});
// 0x11 clocks out one byte, its length field holding the count minus one. 0xFE then lets the data
// line go high with the clock low so that the slave can pull it down, 0x22 0x00 clocks in the
// single acknowledge bit, and 0x87 makes the chip return the answer at once.
Bytes WriteByte(uint8_t b) {
    return {0x11, 0x00, 0x00, b, 0x80, 0xFE, 0xFB, 0x22, 0x00, 0x87};
}

class FrontEndLinkTest : public ::testing::Test {
  protected:
    // Finds and opens the simulated device; forgets the calls of the lookup.
    void OpenLink() {
        // A fatal assertion leaves just this helper, not the test that called it, so a failed open
        // shows up again in the test's own checks.
        const int index = link_.FindFrontEndDevice();
        ASSERT_EQ(index, 0);
        ASSERT_TRUE(link_.Open(index));
        sim_.ClearCalls();
    }

    std::vector<sim::SimFtdiCall> CallsOf(FtFunction function) const {
        std::vector<sim::SimFtdiCall> out;
        for (const sim::SimFtdiCall& call : sim_.Calls()) {
            if (call.function == function) out.push_back(call);
        }
        return out;
    }
    // Returns one element per write call, so comparing the list also checks how the bytes are
    // divided between calls.
    std::vector<Bytes> Writes() const {
        std::vector<Bytes> out;
        for (const sim::SimFtdiCall& call : CallsOf(FtFunction::kWrite)) out.push_back(call.bytes);
        return out;
    }

    // The link is built from the three members above it, so it has to stay declared after them.
    sim::SimFrontEnd sim_;
    platform::InstantSleeper sleeper_;
    store::GeneralParams params_;
    FrontEndLink link_{sim_, sleeper_, params_};
};

TEST_F(FrontEndLinkTest, FindsTheLastDeviceWithTheFrontEndSerialNumber) {
    struct Case {
        std::vector<std::string> serials;
        int expected;
    };
    const std::vector<Case> cases = {
        {{}, -1},
        {{"FTNOV7700"}, 0},
        {{"A1234", "FTNOV7700", "B5678"}, 1},
        {{"FTNOV7700", "X", "FTNOV7700"}, 2},  // two front ends: the higher index
        {{"FTNOV77001"}, -1},                  // the terminating zero is compared too
        {{"FTNOV770"}, -1},
    };
    for (const Case& c : cases) {
        sim_.SetDeviceSerialNumbers(c.serials);
        EXPECT_EQ(link_.FindFrontEndDevice(), c.expected) << c.serials.size() << " devices";
    }

    // The count query, then each index by serial number.
    sim_.SetDeviceSerialNumbers({"A", "FTNOV7700"});
    // Drops the calls made by the cases above, so that the count below covers a single lookup.
    sim_.ClearCalls();
    link_.FindFrontEndDevice();
    const auto calls = CallsOf(FtFunction::kListDevices);
    // Two devices cost three calls: one for the count and one per index. In 0x40000001 the high
    // bit selects listing by index and the low bit asks for the serial number.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args[0], 0x80000000);
    EXPECT_EQ(calls[1].args[0], 0x40000001);
    EXPECT_EQ(calls[1].args[1], 0);
    EXPECT_EQ(calls[2].args[1], 1);

    sim::SimFrontEndFaults faults;
    // The first list call fails although a matching device is still present, so -1 here comes from
    // the failed call.
    faults.Fail(FtFunction::kListDevices, 1);
    sim_.InjectFaults(faults);
    EXPECT_EQ(link_.FindFrontEndDevice(), -1);
}

TEST_F(FrontEndLinkTest, FirstMpsseInitSetsUpTheDeviceAndSynchronisesWithAaAlone) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    EXPECT_TRUE(link_.Synchronised());

    std::vector<FtFunction> order;
    for (const sim::SimFtdiCall& call : sim_.Calls()) order.push_back(call.function);
    const std::vector<FtFunction> expected_start = {
        FtFunction::kResetDevice, FtFunction::kGetQueueStatus, FtFunction::kSetUsbParameters,
        FtFunction::kSetChars,    FtFunction::kSetTimeouts,    FtFunction::kSetLatencyTimer,
        FtFunction::kSetBitMode,  FtFunction::kSetBitMode,     FtFunction::kWrite,
    };
    // Guards the iterator range below, which would run past the end if the set-up had stopped
    // early.
    ASSERT_GE(order.size(), expected_start.size());
    EXPECT_EQ(std::vector<FtFunction>(order.begin(), order.begin() + expected_start.size()),
              expected_start);

    const auto modes = CallsOf(FtFunction::kSetBitMode);
    // Mode 0x00 resets the pin controller before 0x02 switches it to MPSSE.
    EXPECT_EQ(modes[0].args[1], 0x00);
    EXPECT_EQ(modes[1].args[1], 0x02);
    const sim::SimFtdiPortSettings port = sim_.PortSettings();
    EXPECT_EQ(port.usb_in_transfer_bytes, 65536u);
    EXPECT_EQ(port.usb_out_transfer_bytes, 65535u);
    EXPECT_EQ(port.read_timeout_ms, 5000u);
    EXPECT_EQ(port.write_timeout_ms, 5000u);
    EXPECT_EQ(port.latency_ms, 16);
    EXPECT_EQ(port.chars, (std::array<uint8_t, 4>{0, 0, 0, 0}));

    // 0xAA is not a valid MPSSE command, so the chip answers 0xFA followed by the byte itself,
    // which proves that both sides are in step. The clock set-up follows once that echo has
    // arrived; its divisor is sent low byte first, 0xC8 0x00 being 200.
    EXPECT_EQ(Writes(),
              (std::vector<Bytes>{
                  {0xAA}, {0x8A, 0x97, 0x8C, 0x9E, 0x07, 0x00, 0x85}, {0x86, 0xC8, 0x00}}));
    const auto reads = CallsOf(FtFunction::kRead);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].bytes, (Bytes{0xFA, 0xAA}));

    const sim::SimMpsseSetup setup = sim_.MpsseSetup();
    EXPECT_FALSE(setup.divide_by_5);
    EXPECT_FALSE(setup.adaptive_clocking);
    EXPECT_TRUE(setup.three_phase_clocking);
    EXPECT_EQ(setup.drive_zero_low, 0x07);
    EXPECT_EQ(setup.drive_zero_high, 0x00);
    EXPECT_FALSE(setup.loopback);
    EXPECT_EQ(setup.divisor, 200);
    // The clock is 60 MHz / (2 * (1 + 200)), about 149.25 kHz.
    EXPECT_NEAR(setup.ClockHz(), 60.0e6 / 402.0, 1.0);
    // The count is the length of the last write, here the three divisor bytes.
    EXPECT_EQ(link_.OutputCount(), 3u);
}

// A later synchronisation sends the previous transaction's last write (a stop sequence) in
// front of AA.
TEST_F(FrontEndLinkTest, LaterSynchronisationResendsThePreviousWriteBeforeAa) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    ASSERT_TRUE(link_.ExpanderWrite(0xE6, 0x80));
    // The stop is 12 groups of three bytes plus three more, 39 bytes; these are what the next
    // synchronisation sends again.
    EXPECT_EQ(link_.OutputCount(), kStop.size());

    sim_.ClearCalls();
    ASSERT_TRUE(link_.MpsseInit());
    const std::vector<Bytes> writes = Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], Concat({kStop, {0xAA}}));
    EXPECT_TRUE(link_.Synchronised());
}

TEST_F(FrontEndLinkTest, SynchronisationFailuresAndTheSynchronisedFlag) {
    OpenLink();
    sim::SimFrontEndFaults no_echo;
    no_echo.no_echo = true;

    // Never synchronised: 500 empty polls, 1 ms apart, then failure.
    sim_.InjectFaults(no_echo);
    EXPECT_FALSE(link_.MpsseInit());
    EXPECT_FALSE(link_.Synchronised());
    // One status query belongs to the device set-up, the other 500 are the polls for the echo.
    EXPECT_EQ(sim_.CallCount(FtFunction::kGetQueueStatus), 1u + 500u);
    EXPECT_EQ(sleeper_.Calls(), 500u);
    EXPECT_EQ(sleeper_.TotalRequestedMs(), 500u);
    EXPECT_EQ(Writes().size(), 1u) << "no clock set-up after a failed synchronisation";

    // Once an echo has been seen, a set-up without an answer still passes.
    sim_.InjectFaults({});
    ASSERT_TRUE(link_.MpsseInit());
    sim_.InjectFaults(no_echo);
    // The flag from the earlier echo outlasts this set-up, so the missing answer does not count as
    // a failure.
    EXPECT_TRUE(link_.MpsseInit());
    EXPECT_TRUE(link_.Synchronised());

    // Each failing call of the set-up ends it with false.
    for (const FtFunction function :
         {FtFunction::kResetDevice, FtFunction::kSetUsbParameters, FtFunction::kSetChars,
          FtFunction::kSetTimeouts, FtFunction::kSetLatencyTimer, FtFunction::kSetBitMode,
          FtFunction::kWrite}) {
        // The link is already synchronised here, so a false result comes from the failing call and
        // not from a missing echo.
        sim::SimFrontEndFaults failing;
        failing.Fail(function, 1);
        sim_.InjectFaults(failing);
        EXPECT_FALSE(link_.MpsseInit()) << static_cast<int>(function);
    }
    // A write that takes fewer bytes than given fails too.
    sim::SimFrontEndFaults short_writes;
    short_writes.short_writes = true;
    sim_.InjectFaults(short_writes);
    EXPECT_FALSE(link_.MpsseInit());
}

// The two bytes must be adjacent and in this order, and a block that ends in 0xFA must not match.
TEST(BadCommandEchoTest, FindsFaFollowedByAaAnywhere) {
    EXPECT_TRUE(ContainsBadCommandEcho(Bytes{0xFA, 0xAA}));
    EXPECT_TRUE(ContainsBadCommandEcho(Bytes{0x01, 0xFA, 0xAA, 0x02}));
    EXPECT_FALSE(ContainsBadCommandEcho(Bytes{0xFA}));
    EXPECT_FALSE(ContainsBadCommandEcho(Bytes{0xAA, 0xFA}));
    EXPECT_FALSE(ContainsBadCommandEcho(Bytes{0xFA, 0x01, 0xAA}));
}

TEST_F(FrontEndLinkTest, DacInitConfiguresAllFourChannels) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    sim_.ClearDecoded();
    ASSERT_TRUE(link_.DacInit());

    const auto transactions = sim_.I2cTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    // The address byte 0xC0 is followed by four groups of a command and a two-byte value, one
    // group per channel: 1 + 4 * 3 = 13 bytes.
    EXPECT_EQ(transactions[0].bytes, (Bytes{0xC0, 0x40, 0x80, 0x00, 0x02, 0x80, 0x00, 0x04, 0x80,
                                            0x00, 0x06, 0x80, 0x00}));
    EXPECT_EQ(transactions[0].acknowledged, 13u);
    EXPECT_TRUE(transactions[0].stopped);
    EXPECT_EQ(sim_.Snapshot().dac_configured_channels, 0x0F);

    // The last byte refused: the stop is still sent and the result is false.
    sim::SimFrontEndFaults refuse_last;
    // Positions count from zero, so 12 is the last of the 13 bytes.
    refuse_last.refused_byte_position = 12;
    sim_.InjectFaults(refuse_last);
    sim_.ClearCalls();
    EXPECT_FALSE(link_.DacInit());
    EXPECT_EQ(Writes().back(), kStop);
}

// Channel A from the general parameters, then b, c, d; only the low 12 bits of each value.
TEST_F(FrontEndLinkTest, DacWriteSendsTwelveBitValues) {
    // Set before the write because DacWrite takes channel A from the parameters and has no
    // argument for it.
    params_.DacChannelAValue = 100;
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    sim_.ClearDecoded();
    sim_.ClearCalls();
    ASSERT_TRUE(link_.DacWrite(0x1234, 0x0FFF, 5));

    const auto transactions = sim_.I2cTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    // Two bytes per channel, high byte first, follow the address. 0x1234 loses its top four bits
    // and goes out as 0x02 0x34.
    EXPECT_EQ(transactions[0].bytes, (Bytes{0xC0, 0x00, 0x64, 0x02, 0x34, 0x0F, 0xFF, 0x00, 0x05}));
    EXPECT_TRUE(transactions[0].stopped);
    EXPECT_EQ(sim_.Snapshot().dac_values, (std::array<uint16_t, 4>{100, 0x234, 0xFFF, 5}));

    const std::vector<Bytes> writes = Writes();
    // Preamble and start, nine bytes, then the stop. Unlike an expander write, a DAC write has no
    // leading stop.
    ASSERT_EQ(writes.size(), 2u + 9u + 1u);
    EXPECT_EQ(writes[0], kPreamble);
    EXPECT_EQ(writes[1], kStart);
    EXPECT_EQ(writes[2], WriteByte(0xC0));
    // Index 5 is the fourth byte sent, the high byte of channel B after masking.
    EXPECT_EQ(writes[5], WriteByte(0x02));
    EXPECT_EQ(writes[11], kStop);
}

TEST_F(FrontEndLinkTest, ExpanderWriteSendsTheQuotedSequences) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    sim_.ClearCalls();
    sim_.ClearDecoded();
    ASSERT_TRUE(link_.ExpanderWrite(0xE6, 0x80));

    // The leading stop closes a transaction that an earlier failure may have left open. 0x42 is
    // the expander's address byte, and the two port values follow it.
    EXPECT_EQ(Writes(), (std::vector<Bytes>{kStop, kPreamble, kStart, WriteByte(0x42),
                                            WriteByte(0xE6), WriteByte(0x80), kStop}));
    const auto transactions = sim_.I2cTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].bytes, (Bytes{0x42, 0xE6, 0x80}));
    EXPECT_EQ(transactions[0].acknowledged, 3u);
    EXPECT_TRUE(transactions[0].stopped);
    EXPECT_EQ(sim_.Snapshot().expander_outputs, 0xE6);
    EXPECT_EQ(sim_.Snapshot().expander_port1_outputs, 0x80);
}

// A refused address ends the transaction at once, without a stop; the next transaction's
// leading stop closes the bus before its own start.
TEST_F(FrontEndLinkTest, MissingAcknowledgeOnTheExpanderAddressLeavesTheBusOpen) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    sim::SimFrontEndFaults absent;
    absent.expander_absent = true;
    sim_.InjectFaults(absent);
    sim_.ClearCalls();
    sim_.ClearDecoded();

    EXPECT_FALSE(link_.ExpanderWrite(0xE6, 0x80));
    // The port values are not sent once the address has been refused.
    EXPECT_EQ(Writes(), (std::vector<Bytes>{kStop, kPreamble, kStart, WriteByte(0x42)}));
    auto transactions = sim_.I2cTransactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].acknowledged, 0u);
    EXPECT_FALSE(transactions[0].stopped);

    sim_.InjectFaults({});
    ASSERT_TRUE(link_.ExpanderWrite(0xEA, 0x00));
    transactions = sim_.I2cTransactions();
    // Two transactions, not three: the leading stop ends the first one and does not start one of
    // its own.
    ASSERT_EQ(transactions.size(), 2u);
    EXPECT_TRUE(transactions[0].stopped);
    EXPECT_EQ(transactions[1].bytes, (Bytes{0x42, 0xEA, 0x00}));
    EXPECT_EQ(sim_.Snapshot().expander_outputs, 0xEA);
}

TEST_F(FrontEndLinkTest, ByteWithoutAnyAnswerIsNotAcknowledged) {
    OpenLink();
    ASSERT_TRUE(link_.MpsseInit());
    sim::SimFrontEndFaults silent;
    // Far more than the 500 polls the link makes, so the answer never arrives in time and no read
    // is attempted.
    silent.reply_delay_polls = 100000;
    sim_.InjectFaults(silent);
    sim_.ClearCalls();
    EXPECT_FALSE(link_.I2cWriteByte(0x42));
    EXPECT_EQ(sim_.CallCount(FtFunction::kGetQueueStatus), 500u);
    EXPECT_EQ(sim_.CallCount(FtFunction::kRead), 0u);
}

TEST_F(FrontEndLinkTest, PllShiftWordClocksTwentyFourBitsAndLatches) {
    OpenLink();
    ASSERT_EQ(link_.PllShiftWord(0xA5C3F1), 0);

    const auto modes = CallsOf(FtFunction::kSetBitMode);
    // One call sets the idle state, 24 bits take three calls each, and two calls pulse the latch:
    // 1 + 72 + 2 = 75.
    ASSERT_EQ(modes.size(), 75u);
    // Mode 0x20 is CBUS bit-bang. The high half of the mask holds the directions and the low half
    // the levels, so 0x70 makes CBUS0 to CBUS2 outputs at low and leaves CBUS3 an input.
    for (const sim::SimFtdiCall& call : modes) EXPECT_EQ(call.args[1], 0x20);
    EXPECT_EQ(modes[0].args[0], 0x70);
    // Bit 23 is 1: data up, clock up, clock down.
    EXPECT_EQ(modes[1].args[0], 0x72);
    EXPECT_EQ(modes[2].args[0], 0x73);
    EXPECT_EQ(modes[3].args[0], 0x72);
    // Bit 22 is 0.
    EXPECT_EQ(modes[4].args[0], 0x70);
    // Bit 2 is the latch: up in call 73, after the last data bit, and down again in call 74.
    EXPECT_EQ(modes[73].args[0] & 0x04, 0x04);
    EXPECT_EQ(modes[74].args[0] & 0x04, 0x00);

    const auto words = sim_.SynthWords();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0].word, 0xA5C3F1u);
    EXPECT_EQ(words[0].clocks, 24u);

    sim::SimFrontEndFaults failing;
    failing.Fail(FtFunction::kSetBitMode, 1);
    sim_.InjectFaults(failing);
    sim_.ClearCalls();
    // A non-zero result reports the failure, and the single call counted below shows that the
    // shift stops there.
    EXPECT_NE(link_.PllShiftWord(0x123456), 0);
    EXPECT_EQ(sim_.CallCount(FtFunction::kSetBitMode), 1u);
}

TEST_F(FrontEndLinkTest, SenseReadsCbus3) {
    OpenLink();
    sim_.SetSenseLine(true);
    EXPECT_TRUE(link_.ReadSense());
    const auto modes = CallsOf(FtFunction::kSetBitMode);
    ASSERT_EQ(modes.size(), 1u);
    // The same mask as the idle state of the synthesizer shift: CBUS3 has to be an input before
    // its level can be read.
    EXPECT_EQ(modes[0].args[0], 0x70);
    EXPECT_EQ(modes[0].args[1], 0x20);

    sim_.SetSenseLine(false);
    EXPECT_FALSE(link_.ReadSense());

    // The line is high, so a false result below can come just from the failed call.
    sim_.SetSenseLine(true);
    for (const FtFunction function : {FtFunction::kSetBitMode, FtFunction::kGetBitMode}) {
        sim::SimFrontEndFaults failing;
        failing.Fail(function, 1);
        sim_.InjectFaults(failing);
        EXPECT_FALSE(link_.ReadSense()) << "a failed call reads as low";
    }
}

}  // namespace
}  // namespace zum::hardware
