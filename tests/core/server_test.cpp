#include "core/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/acquisition_queries.h"
#include "platform/system_info.h"
#include "common/server_fixture.h"
#include "sim/sim_digitiser.h"

namespace zum::core {
namespace {

using testing::ServerFixture;

std::string SimInfoText() {
    sim::SimDigitiser digitiser;
    const auto text = hardware::ReadHardwareInfoText(digitiser);
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

// True when every text occurs in `log`, each after the one before it.
::testing::AssertionResult InOrder(const std::string& log, const std::vector<std::string>& texts) {
    size_t at = 0;
    for (const auto& text : texts) {
        const size_t found = log.find(text, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << text
                                                 << "\"\nin:\n" << log;
        at = found + text.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(ServerStartUpTest, TextsInOrder) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    const std::string log = fixture.console.Captured();
    // Up to the console handler the texts are exactly these; the store's loads print
    // their rows after it.
    const std::string opening = "ZUM7700 Server Version: 01.06\n" + SimInfoText() + "\n\n" +
                                "Configuring HW: please wait...\n\n";
    EXPECT_EQ(log.substr(0, opening.size()), opening);
    EXPECT_TRUE(InOrder(log, {opening,
                              "1   ",  // the first general parameter row of the store's load
                              "Numero di core presenti : " +
                                  std::to_string(platform::ProcessorCount()) + "\n",
                              "ippStsNoErr\n\n", "MyPrintf Activated!!!\n\n", "Server Mode: 0\n",
                              "PORT: 0\n", "TCP Server Started.\n", "Start HW Configuration...\n",
                              "\nHW Configuration Completed!\n\n"}));
    // The fixture's server has no sound card: step 23 says so, start-up goes on, and the
    // summary after the last text names it as the one thing not working.
    EXPECT_TRUE(log.ends_with("Start HW Configuration...\nErrore Apertura scheda audio\n"
                              "\nHW Configuration Completed!\n\n"
                              "Not working: sound output (no device opened)\n"))
        << log;
    EXPECT_EQ(fixture.server->StartupProblems(),
              std::vector<std::string>{"Not working: sound output (no device opened)"});
    EXPECT_EQ(fixture.sleeper.start_up_waits.load(), 1);  // the 5 s wait before the front end
    EXPECT_EQ(fixture.events.installs, 1);
    EXPECT_NE(fixture.Port(), 0);
}

TEST(ServerStartUpTest, ConsoleHandlerRefusedEndsWithMinusOneBeforeTheListener) {
    ServerFixture fixture;
    fixture.events.accept = false;
    EXPECT_FALSE(fixture.Start());
    EXPECT_EQ(fixture.Stop(), kExitConsoleHandlerFailed);
    const std::string log = fixture.console.Captured();
    EXPECT_TRUE(log.ends_with("Configuring HW: please wait...\n\nUnable to install handler!\n"))
        << log;
    EXPECT_EQ(fixture.server->BoundPort(), 0);
}

// A listening socket on 127.0.0.1 that holds a port.
class PortHolder {
public:
    PortHolder() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(fd_, 1), 0);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PortHolder() { close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(ServerStartUpTest, PortTakenGivesBindErrorReadsOneCharacterAndEndsWithMinusTwo) {
    PortHolder holder;
    ServerFixture fixture;
    fixture.environment.port_text = std::to_string(holder.port());
    EXPECT_FALSE(fixture.Start());
    EXPECT_EQ(fixture.Stop(), kExitListenerFailed);
    const std::string log = fixture.console.Captured();
    const std::string tail = "bind failed with error: " + std::to_string(EADDRINUSE) +
                             "\nError Init TCP Server\nPress any key to continue...\n";
    EXPECT_TRUE(log.ends_with(tail)) << log;
    EXPECT_EQ(fixture.console_chars_read, 1);
    EXPECT_EQ(log.find("TCP Server Started."), std::string::npos);
}

// Runs the fixture's server on a simulated digitiser the test can inspect.
sim::SimDigitiser* UseInspectableDigitiser(ServerFixture& fixture) {
    auto digitiser = std::make_unique<sim::SimDigitiser>();
    sim::SimDigitiser* seen = digitiser.get();
    auto holder = std::make_shared<std::unique_ptr<sim::SimDigitiser>>(std::move(digitiser));
    fixture.environment.make_acquisition_driver = [holder] { return std::move(*holder); };
    return seen;
}

TEST(ServerStartUpTest, PortTakenLeavesTheHardwareUntouchedButTheInformationText) {
    PortHolder holder;
    ServerFixture fixture;
    sim::SimDigitiser* digitiser = UseInspectableDigitiser(fixture);
    fixture.environment.port_text = std::to_string(holder.port());
    EXPECT_FALSE(fixture.Start());
    EXPECT_EQ(fixture.Stop(), kExitListenerFailed);
    const auto calls = digitiser->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, sim::SimDigitiserCall::Entry::kCmdExtIO);
    EXPECT_EQ(calls[0].code, 11);
}

TEST(ServerConsoleEventsTest, ConsoleCloseCallsCloseHWOnce) {
    ServerFixture fixture;
    sim::SimDigitiser* digitiser = UseInspectableDigitiser(fixture);
    ASSERT_TRUE(fixture.Start());
    fixture.events.handlers.on_close();
    fixture.events.handlers.on_close();
    EXPECT_EQ(digitiser->CloseCount(), 1);
}

// The cadence on a clock the test moves: what falls due depends on the time passed, not on
// how many passes ran in it.
TEST(LoopCadenceTest, PollsFollowTheClockNotThePassCount) {
    int64_t now_ms = 1000;
    LoopCadence cadence(LoopCadence::kSerialPollPeriodMs, LoopCadence::kPipePollPeriodMs,
                        [&] { return now_ms; });
    struct Step {
        int64_t advance_ms;  // clock advance before the passes
        int passes;          // passes run at that time
        int serial_polls;    // how many of them poll the controller
        int pipe_relays;     // and relay the pipe
    };
    const Step steps[] = {
        {0, 1, 0, 0},        // the first pass starts the periods
        {1499, 1000, 0, 0},  // a busy second and a half: a thousand passes, nothing due
        {1, 1000, 1, 0},     // 1.5 s: one poll, however many passes follow at that moment
        {1500, 1, 1, 1},     // 3 s: both on the same pass
        {10, 5000, 0, 0},    // traffic does not bring either forward
        {1490, 1, 1, 0},     // 4.5 s, measured from the due time, not from the late pass
        {10000, 1, 1, 1},    // a pass that overran several periods: one of each, no burst
        {10, 1, 0, 0},
        {1490, 1, 1, 0},     // the next a whole period after that pass
    };
    for (const Step& step : steps) {
        now_ms += step.advance_ms;
        int serial = 0;
        int pipe = 0;
        for (int i = 0; i < step.passes; ++i) {
            const LoopCadence::Due due = cadence.Pass();
            serial += due.serial_poll ? 1 : 0;
            pipe += due.pipe_poll ? 1 : 0;
        }
        EXPECT_EQ(serial, step.serial_polls) << "at " << now_ms << " ms";
        EXPECT_EQ(pipe, step.pipe_relays) << "at " << now_ms << " ms";
    }
}

// Over a long run at an uneven pass rate the average periods stay 1.5 s and 3 s.
TEST(LoopCadenceTest, AveragePeriodsHoldWhateverThePassRate) {
    int64_t now_ms = 0;
    LoopCadence cadence(LoopCadence::kSerialPollPeriodMs, LoopCadence::kPipePollPeriodMs,
                        [&] { return now_ms; });
    int serial = 0;
    int pipe = 0;
    for (int pass = 0; now_ms < 300000; ++pass) {
        const LoopCadence::Due due = cadence.Pass();
        serial += due.serial_poll ? 1 : 0;
        pipe += due.pipe_poll ? 1 : 0;
        now_ms += (pass % 7 == 0) ? 10 : (pass % 3);  // idle waits among busy passes
    }
    // Due at 1.5 s, 3 s, ... 298.5 s, and at 3 s, 6 s, ... 297 s: 300 s later the 300 s
    // poll itself is the first that has not come yet.
    EXPECT_EQ(serial, 199);
    EXPECT_EQ(pipe, 99);
}

// A sound output with one device that takes every format; records the calls of start-up
// and the orderly stop (both on the server's main thread).
class RecordingSoundOutput final : public audio::SoundOutput {
public:
    explicit RecordingSoundOutput(std::string& calls) : calls_(calls) {}
    int DeviceCount() override { return 1; }
    std::string DeviceName(int) override { return "Test Speakers"; }
    bool Open(int, const audio::WaveFormat&) override {
        calls_ += "open ";
        return true;
    }
    bool PrepareBuffer(audio::WaveBuffer&) override { return true; }
    void UnprepareBuffer(audio::WaveBuffer&) override {}
    void Reset() override { calls_ += "reset "; }
    void Close() override { calls_ += "close "; }

private:
    std::string& calls_;
};

TEST(ServerMainLoopTest, TheLoopRelaysThePipeAndTheStopClosesTheSoundOutput) {
    std::string sound_calls;
    ServerFixture fixture;
    fixture.environment.make_sound_output = [&] {
        return std::make_unique<RecordingSoundOutput>(sound_calls);
    };
    ASSERT_TRUE(fixture.Start());
    EXPECT_EQ(sound_calls, "open ");  // step 23 opened device 0
    EXPECT_EQ(fixture.console.Count("Scheda Audio Id: 0, Name: Test Speakers\n"), 1u);
    EXPECT_EQ(fixture.console.Count("Errore Apertura scheda audio\n"), 0u);
    // Start-up asked the system service once (the network query); each relay asks again.
    sim::SimSystemService* service = fixture.server->Devices().SimulatedSystemService();
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(service->WaitForRequests(3, std::chrono::seconds(120)));
    fixture.Stop();
    const std::vector<std::string> requests = service->Requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0], std::string("GETNETWORK\n", 12));
    EXPECT_EQ(requests[1], std::string("GETPARAMETERS\n", 15));
    EXPECT_EQ(requests[2], std::string("GETPARAMETERS\n", 15));
    EXPECT_EQ(sound_calls, "open reset close ");  // the orderly stop resets and closes it
}

TEST(ServerMainLoopTest, StopEventEndsTheLoopWithAnOrderlyStop) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    fixture.events.handlers.on_stop();  // what SIGTERM does
    fixture.thread.join();
    EXPECT_EQ(fixture.exit_code, 0);
    EXPECT_TRUE(fixture.console.Captured().ends_with("Server stopping\n"));
}

}  // namespace
}  // namespace zum::core

namespace zum::core {
namespace {

TEST(ServerDevicesTest, DefaultSettingsAttachEverySimulatedDeviceWithoutErrors) {
    testing::ServerFixture fixture;
    ASSERT_TRUE(fixture.Start());
    ReceiverDevices& devices = fixture.server->Devices();
    EXPECT_NE(devices.SimulatedDigitiser(), nullptr);
    EXPECT_NE(devices.SimulatedFrontEnd(), nullptr);
    EXPECT_NE(devices.SimulatedAuxController(), nullptr);
    EXPECT_NE(devices.SimulatedSystemService(), nullptr);
    const std::string log = fixture.console.Captured();
    for (const char* text : {"Serial Port", "IntiSerialPort", "WriteSerialPort", "CreateFile",
                             "Errore InitHW", "Errore formato", "Errore OpenHW", "library",
                             "configuration FTDI error", "SetRu3D Failure"})
        EXPECT_EQ(log.find(text), std::string::npos) << text << " in:\n" << log;
}

TEST(ServerDevicesTest, NoFrontEndFailsTheCheckAndTheServerServes) {
    testing::ServerFixture fixture;
    fixture.environment.settings.hardware.frontend = "/nonexistent/libd2xx.so";
    ASSERT_TRUE(fixture.Start());
    EXPECT_EQ(fixture.console.Count("\n-->configuration FTDI error\n"), 1u);
    EXPECT_TRUE(fixture.console.Captured().ends_with(
        "\nHW Configuration Completed!\n\nNot working: USB front end (the link check failed)\n"
        "Not working: sound output (no device opened)\n"));
}

TEST(ServerDevicesTest, MissingComOneIsReportedAndStartUpGoesOn) {
    testing::ServerFixture fixture;
    fixture.environment.settings.serial[1] = "";
    ASSERT_TRUE(fixture.Start());
    EXPECT_EQ(fixture.console.Count("Serial Port not found!\n"), 1u);
    EXPECT_EQ(fixture.server->Devices().SimulatedAuxController(), nullptr);
}

}  // namespace
}  // namespace zum::core
