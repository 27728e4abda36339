// Network configuration and system values on a whole server: the simulated auxiliary
// controller and system service at the far ends of COM1 and the pipe, the address commands
// recorded instead of run. Start-up's query and record, the controller's frame types 2 and
// 6 through the main loop's poll, and the system values relayed as frame type 5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/server_fixture.h"
#include "hardware/aux_frames.h"
#include "platform/process_runner.h"
#include "services/address_command.h"
#include "sim/sim_aux_controller.h"
#include "sim/sim_system_service.h"

namespace zum::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

constexpr auto kGenerous = 120s;

std::vector<uint8_t> Payload(const sim::SimAuxFrame& frame) {
    return frame.payload;
}

// Waits until the controller has received a frame for which `match` holds; the frames so far.
std::vector<sim::SimAuxFrame> WaitForFrame(
    const sim::SimAuxController& controller,
    const std::function<bool(const sim::SimAuxFrame&)>& match) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    for (;;) {
        const std::vector<sim::SimAuxFrame> frames = controller.Frames();
        for (const sim::SimAuxFrame& frame : frames) {
            if (match(frame)) return frames;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "frame not received";
            return frames;
        }
        controller.WaitForFrames(frames.size() + 1, 100ms);
    }
}

class NetworkAndSystemTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture.environment.settings.network_adapter = "eth9";
        fixture.environment.process_runner = &runner;
    }
    sim::SimAuxController& Controller() {
        return *fixture.server->Devices().SimulatedAuxController();
    }
    sim::SimSystemService& Service() { return *fixture.server->Devices().SimulatedSystemService(); }

    ServerFixture fixture;
    platform::RecordingProcessRunner runner;
};

TEST_F(NetworkAndSystemTest, StartUpSendsTheServiceSettingsBeforeTheTrackingByte) {
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    const std::vector<sim::SimAuxFrame> frames = WaitForFrame(
        Controller(), [](const auto& f) { return f.type == hardware::kAuxFrameTrackingByte; });
    ASSERT_GE(frames.size(), 2u);
    // The service's "1;1;192.168.10.20;255.255.255.0;192.168.10.1".
    EXPECT_EQ(frames[0].type, hardware::kAuxFrameNetworkRecord);
    EXPECT_THAT(Payload(frames[0]),
                ElementsAre(192, 168, 10, 20, 255, 255, 255, 0, 192, 168, 10, 1, 0, 1));
    EXPECT_EQ(frames[1].type, hardware::kAuxFrameTrackingByte);
    EXPECT_EQ(Service().Requests().at(0), std::string("GETNETWORK\n", 12));
}

TEST_F(NetworkAndSystemTest, ControllerRequestsAreServedByTheMainLoop) {
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();

    // Frame type 2, no gateway: the address commands on eth9, printed and run.
    const uint8_t record[hardware::kNetworkRecordBytes] = {192, 168, 1, 10, 255, 255, 255,
                                                           0,   0,   0, 0,  0,   1,   0};
    ASSERT_TRUE(Controller().SendNetworkSettings(record));
#ifdef _WIN32
    const std::vector<std::vector<std::string>> commands = {
        {"netsh", "interface", "ipv4", "set", "address", "eth9", "static", "192.168.1.10",
         "255.255.255.0", "none", "0"},
    };
#else
    const std::vector<std::vector<std::string>> commands = {
        {"ip", "-4", "address", "flush", "dev", "eth9"},
        {"ip", "-4", "address", "add", "192.168.1.10/24", "broadcast", "+", "dev", "eth9"},
        {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth9"},
    };
#endif
    ASSERT_TRUE(fixture.console.WaitFor(services::CommandText(commands.back()) + "\n", kGenerous))
        << fixture.console.Captured();
    // Each command is printed before it runs: wait for the last run too.
    const auto deadline = std::chrono::steady_clock::now() + kGenerous;
    while (runner.Runs().size() < commands.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(runner.Runs(), commands);
    EXPECT_EQ(fixture.server->Network().Record().NoGateway, 1);

    // Frame type 6: the service is asked again and its new answer goes out as frame type 1.
    sim::SimSystemServiceConfig answer;
    answer.network = "1;0;10.1.1.5;255.255.0.0";
    Service().Configure(answer);
    ASSERT_TRUE(Controller().SendNetworkQuery());
    const std::vector<uint8_t> expected = {10, 1, 1, 5, 255, 255, 0, 0, 0, 0, 0, 0, 1, 1};
    WaitForFrame(Controller(), [&](const auto& f) {
        return f.type == hardware::kAuxFrameNetworkRecord && f.payload == expected;
    });
    EXPECT_EQ(fixture.server->Network().Record().Valid, 1);
}

TEST_F(NetworkAndSystemTest, SystemValuesReachTheController) {
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    const std::string values = "CPU 45.0C BOARD 38.5C FAN 2400RPM";  // the service's default
    const std::vector<sim::SimAuxFrame> frames = WaitForFrame(
        Controller(), [](const auto& f) { return f.type == hardware::kAuxFrameSystemValues; });
    const auto relayed = std::find_if(frames.begin(), frames.end(), [](const auto& f) {
        return f.type == hardware::kAuxFrameSystemValues;
    });
    ASSERT_NE(relayed, frames.end());
    EXPECT_EQ(std::string(relayed->payload.begin(), relayed->payload.end()), values);
}

// Without the service, start-up says so, the record stays all zero and is sent all the same.
TEST_F(NetworkAndSystemTest, MissingServiceIsReportedAndTheZeroRecordSent) {
    fixture.environment.settings.pipe_path = (fixture.directory / "no-service").string();
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    EXPECT_GE(
        fixture.console.Count("CreateFile failed with error " + std::to_string(ENOENT) + "\n"), 1u);
    const std::vector<sim::SimAuxFrame> frames = WaitForFrame(
        Controller(), [](const auto& f) { return f.type == hardware::kAuxFrameNetworkRecord; });
    EXPECT_THAT(Payload(frames[0]), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace zum::testing
