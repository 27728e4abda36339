// The termios serial port against a real pseudo-terminal far end.
#include "platform/serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <vector>

#include "platform/pseudo_terminal.h"

namespace zum::platform {
namespace {

constexpr uint32_t kGenerousMs = 10000;

// Reads at the far end until `count` bytes have come (or a read fails or times out).
std::vector<uint8_t> ReadFarEnd(PseudoTerminal& terminal, size_t count) {
    std::vector<uint8_t> got;
    std::vector<uint8_t> chunk(4096);
    while (got.size() < count) {
        const SerialIoResult read = terminal.ReadFarEnd(chunk, kGenerousMs);
        if (read.outcome != SerialIoOutcome::kDone) break;
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<long>(read.bytes));
    }
    return got;
}

std::vector<uint8_t> AllByteValues() {
    std::vector<uint8_t> bytes(256);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(terminal.Open(), 0); }

    // Opens the port the way the port layer does, with the given time-outs.
    void OpenPort(const SerialTimeouts& timeouts, uint32_t baud_rate = 115200) {
        ASSERT_EQ(port->Open(terminal.PortPath()).outcome, SerialOpenOutcome::kOpened);
        SerialLineSettings settings;
        ASSERT_EQ(port->ReadLineSettings(settings), 0);
        settings.baud_rate = baud_rate;
        ASSERT_EQ(port->WriteLineSettings(settings), 0);
        ASSERT_EQ(port->SetTimeouts(timeouts), 0);
    }

    PseudoTerminal terminal;
    std::unique_ptr<SerialPort> port = MakeSerialPort();
};

// Every byte value passes unchanged both ways, and the line is what was set, even on a
// terminal that starts in the system's line-editing mode (which would echo, translate CR and
// LF and swallow XON/XOFF).
TEST(SerialPortLineTest, SetsEightNOneAndPassesEveryByteUnchanged) {
    PseudoTerminal terminal;
    ASSERT_EQ(terminal.Open(/*plain_byte_stream=*/false), 0);
    ASSERT_FALSE(terminal.PortIsPlainByteStream());
    auto port = MakeSerialPort();
    ASSERT_EQ(port->Open(terminal.PortPath()).outcome, SerialOpenOutcome::kOpened);
    SerialLineSettings settings{9600, 8, SerialParity::kNone, 2};
    ASSERT_EQ(port->WriteLineSettings(settings), 0);
    settings = {115200, 8, SerialParity::kNone, 1};
    ASSERT_EQ(port->WriteLineSettings(settings), 0);
    ASSERT_EQ(port->SetTimeouts({50, 10, 50, 10, 50}), 0);

    SerialLineSettings seen;
    ASSERT_EQ(terminal.ReadPortLineSettings(seen), 0);
    EXPECT_EQ(seen.baud_rate, 115200u);
    EXPECT_EQ(seen.data_bits, 8);
    EXPECT_EQ(seen.parity, SerialParity::kNone);
    EXPECT_EQ(seen.stop_bits, 1);
    EXPECT_TRUE(terminal.PortIsPlainByteStream());

    const std::vector<uint8_t> bytes = AllByteValues();
    EXPECT_EQ(port->Write(bytes).outcome, SerialIoOutcome::kDone);
    EXPECT_EQ(ReadFarEnd(terminal, bytes.size()), bytes);

    ASSERT_EQ(terminal.WriteFarEnd(bytes, kGenerousMs).outcome, SerialIoOutcome::kDone);
    std::vector<uint8_t> back(bytes.size());
    ASSERT_EQ(port->SetTimeouts({0, 0, kGenerousMs, 0, 0}), 0);
    const SerialIoResult read = port->Read(back);
    EXPECT_EQ(read.outcome, SerialIoOutcome::kDone);
    EXPECT_EQ(back, bytes);
}

// A rate the port has no setting for, and a setting the device does not take (a
// pseudo-terminal always carries 8 bits without parity), are refused, not taken as set.
TEST_F(SerialPortTest, SettingsTheDeviceCannotRunAreRefused) {
    ASSERT_EQ(port->Open(terminal.PortPath()).outcome, SerialOpenOutcome::kOpened);
    SerialLineSettings settings;
    settings.baud_rate = 12345;
    EXPECT_EQ(port->WriteLineSettings(settings), EINVAL);
    settings = {9600, 7, SerialParity::kEven, 1};
    EXPECT_EQ(port->WriteLineSettings(settings), EINVAL);
}

// A read returns what came when the total time-out ends it, even nothing; once a byte has
// come, a pause longer than the interval ends it too.
TEST_F(SerialPortTest, ReadTimeOuts) {
    OpenPort({0, 0, 100, 0, 0});
    std::vector<uint8_t> buffer(14);
    SerialIoResult read = port->Read(buffer);
    EXPECT_EQ(read.outcome, SerialIoOutcome::kTimedOut);
    EXPECT_EQ(read.bytes, 0u);

    // Interval 50 ms, no total: without the interval this read would wait for ever.
    ASSERT_EQ(port->SetTimeouts({50, 0, 0, 0, 0}), 0);
    const uint8_t three[] = {1, 2, 3};
    ASSERT_EQ(terminal.WriteFarEnd(three, kGenerousMs).outcome, SerialIoOutcome::kDone);
    read = port->Read(buffer);
    EXPECT_EQ(read.outcome, SerialIoOutcome::kTimedOut);
    ASSERT_EQ(read.bytes, 3u);
    EXPECT_EQ(buffer[2], 3);
}

// A write that the far end does not take ends at its total time-out with what went.
TEST_F(SerialPortTest, WriteTimesOutWhenTheFarEndTakesNothing) {
    OpenPort({0, 0, 0, 0, 100});
    const std::vector<uint8_t> big(4 * 1024 * 1024, 0x55);
    const SerialIoResult written = port->Write(big);
    EXPECT_EQ(written.outcome, SerialIoOutcome::kTimedOut);
    EXPECT_LT(written.bytes, big.size());
}

// The far end going away fails reads and writes instead of reporting time-outs.
TEST_F(SerialPortTest, HungUpDeviceFailsReadsAndWrites) {
    OpenPort({50, 10, 50, 10, 50});
    terminal.HangUp();
    const uint8_t frame[] = {3, 2};
    EXPECT_EQ(port->Write(frame).outcome, SerialIoOutcome::kFailed);
    uint8_t byte[1];
    EXPECT_EQ(port->Read(byte).outcome, SerialIoOutcome::kFailed);
}

// Bytes the device sent before the port was opened are not read as if they were new.
TEST_F(SerialPortTest, OpenDiscardsBytesThatCameBefore) {
    const uint8_t stale[] = {6, 6, 6};
    ASSERT_EQ(terminal.WriteFarEnd(stale, kGenerousMs).outcome, SerialIoOutcome::kDone);
    OpenPort({0, 0, 100, 0, 0});
    uint8_t byte[1];
    EXPECT_EQ(port->Read(byte).bytes, 0u);
}

TEST_F(SerialPortTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    ASSERT_EQ(port->Open(terminal.PortPath()).outcome, SerialOpenOutcome::kOpened);
    auto second = MakeSerialPort();
    const SerialOpenResult refused = second->Open(terminal.PortPath());
    EXPECT_EQ(refused.outcome, SerialOpenOutcome::kFailed);
    EXPECT_EQ(refused.error, EBUSY);
    port->Close();
    EXPECT_EQ(second->Open(terminal.PortPath()).outcome, SerialOpenOutcome::kOpened);
}

TEST(SerialPortOpenTest, MissingDeviceAndNonTerminal) {
    auto port = MakeSerialPort();
    SerialOpenResult opened = port->Open("/dev/zum7700-no-such-port");
    EXPECT_EQ(opened.outcome, SerialOpenOutcome::kNotFound);
    EXPECT_EQ(opened.error, ENOENT);
    EXPECT_FALSE(port->IsOpen());

    // A device that is not a serial port opens, but has no line settings.
    opened = port->Open("/dev/null");
    ASSERT_EQ(opened.outcome, SerialOpenOutcome::kOpened);
    SerialLineSettings settings;
    EXPECT_EQ(port->ReadLineSettings(settings), ENOTTY);

    port->Close();
    uint8_t byte[1];
    EXPECT_EQ(port->Write(byte).outcome, SerialIoOutcome::kFailed);
    EXPECT_EQ(port->Read(byte).outcome, SerialIoOutcome::kFailed);
}

}  // namespace
}  // namespace zum::platform
