// The simulated digitiser's first piece: what start-up and identification read from it,
// what it records of the server's calls, and CloseHW from the console-close thread.
#include "sim/sim_digitiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "hardware/acquisition_open.h"
#include "hardware/acquisition_queries.h"

namespace zum::sim {
namespace {

using Entry = SimDigitiserCall::Entry;

TEST(SimDigitiser, AnswersStartUpAndIdentification) {
    SimDigitiser digitiser;
    platform::Console console(platform::Console::Mode::kCapture);
    const auto info = hardware::ReadHardwareInfoText(digitiser);
    EXPECT_STREQ(info.data(), "ZUM7700 simulated receiver");

    hardware::IdentificationBlock identification;
    EXPECT_EQ(hardware::OpenAcquisitionDriver(digitiser, nullptr, identification, console), 0);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_EQ(identification.NameText(), "ZUM7700 SIM");
    EXPECT_EQ(identification.ModelText(), "1.3");

    const hardware::DriverSampleRates rates = hardware::ReadDriverSampleRates(digitiser);
    EXPECT_EQ(rates.LowSampleRate, 192000.0f);
    EXPECT_EQ(rates.HighSampleRate, 6144000.0f);

    const auto serial = hardware::ReadSerialNumber(digitiser);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial.data()), serial.size()),
              std::string("SIM7700-0001") + std::string(20, '\0'));

    EXPECT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);
    digitiser.StopHW();

    const hardware::DriverAnswer open_error = hardware::QueryDriver(digitiser, 1);
    EXPECT_TRUE(open_error.ok);
    EXPECT_EQ(open_error.length, 4);
    EXPECT_EQ(LoadLeI32(open_error.bytes.data()), 0);
}

TEST(SimDigitiser, RecordsEveryCallWithTheBytesGiven) {
    SimDigitiser digitiser;
    uint8_t packet[10] = {0x01, 0, 0x20, 0, 0, 4, 1, 2, 3, 4};  // an NCO packet
    int32_t length = sizeof packet;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoPacket, packet, &length), 1);
    EXPECT_EQ(length, 0);
    uint8_t gain = 0x5a;  // one byte with a length of 0
    length = 0;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoGain, &gain, &length), 1);
    length = 3;
    uint8_t other[3] = {7, 8, 9};
    EXPECT_EQ(digitiser.Cmd_ExtIO(77, other, &length), 1);  // unknown: accepted, nothing back
    EXPECT_EQ(length, 0);
    length = 0;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoSettlingStart, nullptr, &length), 1);
    EXPECT_EQ(digitiser.StartHW(1234), 0);  // not opened: no stream, but recorded
    digitiser.CloseHW();

    const std::vector<SimDigitiserCall> calls = digitiser.Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].code, hardware::kExtIoPacket);
    EXPECT_EQ(calls[0].length_in, 10);
    EXPECT_EQ(calls[0].bytes, std::vector<uint8_t>(packet, packet + 10));
    EXPECT_EQ(calls[1].bytes, std::vector<uint8_t>{0x5a});
    EXPECT_EQ(calls[2].code, 77);
    EXPECT_EQ(calls[2].bytes, (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_TRUE(calls[3].bytes.empty());
    EXPECT_EQ(calls[4].entry, Entry::kStartHW);
    EXPECT_EQ(calls[4].frequency, 1234);
    EXPECT_EQ(calls[5].entry, Entry::kCloseHW);
    EXPECT_EQ(digitiser.ExtIoCodes(), (std::vector<int>{19, 29, 77, 25}));

    digitiser.ClearCalls();
    EXPECT_TRUE(digitiser.Calls().empty());
}

TEST(SimDigitiser, RemovedFaultsRestoreTheNormalAnswers) {
    SimDigitiser digitiser;
    digitiser.InjectFaults(
        {.open_error = -2, .version = SimDigitiserFaults::VersionAnswer::kFails});
    EXPECT_FALSE(digitiser.OpenHW());
    EXPECT_EQ(LoadLeI32(hardware::QueryDriver(digitiser, 1).bytes.data()), -2);
    EXPECT_FALSE(hardware::QueryDriver(digitiser, hardware::kExtIoVersion).ok);
    digitiser.InjectFaults({});
    EXPECT_TRUE(digitiser.OpenHW());
    EXPECT_EQ(hardware::QueryDriver(digitiser, hardware::kExtIoVersion).length, 2);
}

TEST(SimDigitiser, CloseFromTheConsoleThreadWhileTheMainThreadSendsCommands) {
    SimDigitiser digitiser;
    std::atomic<bool> closed{false};
    std::thread console_close([&] {
        digitiser.CloseHW();
        closed = true;
    });
    // The main thread keeps using the driver until the close has happened, and after.
    int sent = 0;
    while (!closed || sent < 100) {
        uint8_t status[4];
        int32_t length = 0;
        digitiser.Cmd_ExtIO(hardware::kExtIoStatus, status, &length);
        ++sent;
    }
    EXPECT_TRUE(digitiser.WaitForCloseHW(std::chrono::seconds(30)));
    console_close.join();
    EXPECT_EQ(digitiser.CloseCount(), 1);
    // Every call recorded (the close too), up to the record's bound.
    EXPECT_EQ(digitiser.Calls().size(),
              std::min(static_cast<size_t>(sent) + 1, SimDigitiser::kMaxRecordedCalls));
}

TEST(SimDigitiser, PacketsAreDecodedAppliedAndRefusedWhenMalformed) {
    SimDigitiser digitiser;
    const auto send = [&](std::vector<uint8_t> bytes) {
        int32_t length = static_cast<int32_t>(bytes.size());
        return digitiser.Cmd_ExtIO(hardware::kExtIoPacket, bytes.data(), &length);
    };
    EXPECT_EQ(send({0x01, 0x00, 0x20, 0x00, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78}), 1);
    EXPECT_EQ(send({0x09, 0x00, 0x04, 0x00, 0x80, 0x04, 0x00, 0x00, 0x02, 0x2C}), 1);
    // Not packets: the box refuses them (the server prints its failure message).
    EXPECT_EQ(send({0x01, 0x00, 0x20, 0x00, 0x00, 0x04, 0x12, 0x34}), 0);
    EXPECT_EQ(send({0x01, 0x00, 0x40, 0x00, 0x00, 0x00}), 0);
    int32_t length = 6;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoPacket, nullptr, &length), 0);
    uint8_t swap = 1;
    length = 0;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoSwapIq, &swap, &length), 1);
    uint8_t gain = 1;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoGain, &gain, &length), 1);
    EXPECT_EQ(length, 1);  // the byte was taken

    const std::vector<DecodedPacket> packets = digitiser.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].kind, PacketKind::kNco);
    EXPECT_EQ(packets[1].kind, PacketKind::kFilterAtten);
    const DigitiserRegisters registers = digitiser.Registers();
    EXPECT_EQ(registers.nco_word, 0x12345678u);
    EXPECT_EQ(registers.AttenuationDb(), 10.0);
    EXPECT_EQ(registers.hf_filter_bits, 0x02);
    EXPECT_TRUE(registers.LowRate());
    EXPECT_TRUE(registers.swap_iq);
    EXPECT_TRUE(registers.HfPreamplifier());

    // A box that fails every packet keeps its registers.
    digitiser.InjectFaults({.packets_fail = true});
    EXPECT_EQ(send({0x01, 0x00, 0x20, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01}), 0);
    EXPECT_EQ(digitiser.Registers().nco_word, 0x12345678u);
    EXPECT_EQ(digitiser.ExtIoCodes().size(), 8u);  // all recorded
}

TEST(SimDigitiser, StatusIsLatchedUntilCodeTwoReadsIt) {
    SimDigitiser digitiser;
    digitiser.InjectStatus(kStatusOverRange);
    digitiser.InjectStatus(kStatusFifoFull);
    EXPECT_EQ(digitiser.LatchedStatus(), 3u);
    hardware::DriverAnswer status = hardware::QueryDriver(digitiser, hardware::kExtIoStatus);
    EXPECT_TRUE(status.ok);
    EXPECT_EQ(status.length, 4);
    EXPECT_EQ(LoadLe32(status.bytes.data()), 3u);
    status = hardware::QueryDriver(digitiser, hardware::kExtIoStatus);
    EXPECT_EQ(LoadLe32(status.bytes.data()), 0u);
    // Without a buffer the call fails and nothing is cleared.
    digitiser.InjectStatus(kStatusFifoFull);
    int32_t length = 0;
    EXPECT_EQ(digitiser.Cmd_ExtIO(hardware::kExtIoStatus, nullptr, &length), 0);
    EXPECT_EQ(digitiser.LatchedStatus(), kStatusFifoFull);
}

TEST(SimDigitiser, TheCallRecordKeepsTheMostRecentCalls) {
    SimDigitiser digitiser;
    for (size_t i = 0; i < SimDigitiser::kMaxRecordedCalls + 10; ++i) {
        int32_t length = static_cast<int32_t>(i);  // numbers the calls
        digitiser.Cmd_ExtIO(hardware::kExtIoSettlingStart, nullptr, &length);
    }
    const std::vector<SimDigitiserCall> calls = digitiser.Calls();
    ASSERT_EQ(calls.size(), SimDigitiser::kMaxRecordedCalls);
    EXPECT_EQ(calls.front().length_in, 10);
    EXPECT_EQ(calls.back().length_in, static_cast<int32_t>(SimDigitiser::kMaxRecordedCalls + 9));
}

// Counts blocks; can stop the stream from inside a callback, as the engine's thread may.
class CountingSink final : public hardware::SampleBlockSink {
  public:
    explicit CountingSink(SimDigitiser& digitiser) : digitiser_(digitiser) {}
    void OnSampleBlock(int, int, int, const float*, const uint8_t*) override {
        const int seen = ++blocks_;
        if (seen == stop_at_) digitiser_.StopHW();
    }
    std::atomic<int> blocks_{0};
    int stop_at_ = 0;

  private:
    SimDigitiser& digitiser_;
};

TEST(SimDigitiser, StreamStartsAfterOpenAndStopsCompletely) {
    SimDigitiser digitiser(SimDigitiserIdentity{}, {.paced = false}, nullptr, nullptr);
    CountingSink sink(digitiser);
    digitiser.SetCallbackTesk(&sink);
    EXPECT_EQ(digitiser.StartHW(0), 0);  // not opened
    EXPECT_FALSE(digitiser.Streaming());
    ASSERT_TRUE(digitiser.OpenHW());
    EXPECT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);
    EXPECT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);  // already streaming
    while (sink.blocks_ < 3) std::this_thread::yield();
    digitiser.StopHW();
    const int after_stop = sink.blocks_;
    EXPECT_FALSE(digitiser.Streaming());
    EXPECT_EQ(digitiser.BlocksDelivered(), static_cast<uint64_t>(after_stop));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink.blocks_, after_stop);  // nothing after StopHW returned

    // Stopped from inside its own callback: that block is the last.
    sink.blocks_ = 0;
    sink.stop_at_ = 4;
    EXPECT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);
    while (digitiser.Streaming()) std::this_thread::yield();
    EXPECT_EQ(sink.blocks_, 4);
    // ... and starts again.
    sink.stop_at_ = 0;
    EXPECT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);
    while (sink.blocks_ < 6) std::this_thread::yield();

    // A sink withdrawn while streaming is never called again once SetCallbackTesk returns.
    digitiser.SetCallbackTesk(nullptr);
    const int withdrawn = sink.blocks_;
    const uint64_t delivered = digitiser.BlocksDelivered();
    while (digitiser.BlocksDelivered() < delivered + 3) std::this_thread::yield();
    EXPECT_EQ(sink.blocks_, withdrawn);

    // CloseHW from the console thread ends the stream; StartHW then needs OpenHW again.
    std::thread console_close([&] { digitiser.CloseHW(); });
    console_close.join();
    EXPECT_FALSE(digitiser.Streaming());
    EXPECT_EQ(digitiser.StartHW(0), 0);
}

}  // namespace
}  // namespace zum::sim
