// The simulated digitiser's first piece: what start-up and identification read from it,
// what it records of the server's calls, and CloseHW from the console-close thread.
#include "sim/sim_digitiser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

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
    uint8_t packet[10] = {0x13, 0, 0, 4, 0, 0, 1, 2, 3, 4};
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
    EXPECT_EQ(digitiser.StartHW(1234), hardware::kSamplesPerBlock);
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
    EXPECT_EQ(digitiser.ExtIoCodes().size(), static_cast<size_t>(sent));
}

}  // namespace
}  // namespace zum::sim
