// The network configuration behind PollAuxSerial: frame type 2 applied through the process
// runner, frame type 6 answered with frame type 1, start-up's query and record, and the
// inputs that must not reach a command.
#include "services/network_config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "hardware/aux_poll.h"
#include "link/last_client.h"
#include "services/address_command.h"
#include "services_fixture.h"

namespace zum::services {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ServicesFixture;

constexpr uint8_t kNoGatewayRecord[14] = {192, 168, 1, 10, 255, 255, 255, 0, 0, 0, 0, 0, 1, 1};
constexpr uint8_t kGatewayRecord[14] = {10, 0, 0, 2, 255, 0, 0, 0, 10, 0, 0, 1, 0, 1};

const std::vector<CommandLine> kGatewayCommands = {
    {"ip", "-4", "address", "flush", "dev", "eth1"},
    {"ip", "-4", "address", "add", "10.0.0.2/8", "broadcast", "+", "dev", "eth1"},
    {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth1"},
    {"ip", "-4", "route", "add", "default", "via", "10.0.0.1", "dev", "eth1", "metric", "1"},
};

class NetworkConfigurationTest : public ServicesFixture {
  protected:
    // A configuration on `adapter` whose pipe leads to the service, or nowhere.
    void Build(std::string adapter, bool service_reachable = true) {
        pipe.emplace(service_reachable ? service.path() : MissingPipePath(), aux, console);
        // The sequence is the same with either system's commands: `ip`'s, which have several.
        config.emplace(aux, *pipe, runner, std::move(adapter), console, AddressTool::kIp);
        poll.emplace(aux, last_client.LastClientAddress, *config);
    }
    // Polls until `done` holds (the controller's bytes may still be on their way).
    void PollUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + testing::kGenerous;
        do {
            poll->PollAuxSerial();
        } while (!done() && std::chrono::steady_clock::now() < deadline);
    }
    void PollUntilRuns(size_t count) {
        PollUntil([&] { return runner.Runs().size() >= count; });
    }

    platform::RecordingProcessRunner runner;
    link::LastClientRecord last_client;
    std::optional<SystemParameterPipe> pipe;
    std::optional<NetworkConfiguration> config;
    std::optional<hardware::AuxSerialPoll> poll;
};

// Frame type 2 with NoGateway 1, address 192.168.1.10 and mask 255.255.255.0: the fixed
// address and mask with exactly those octets and no default route.
TEST_F(NetworkConfigurationTest, NoGatewayFrameRunsTheAddressCommandsWithoutGateway) {
    Build("eth1");
    ASSERT_TRUE(controller.SendNetworkSettings(kNoGatewayRecord));
    PollUntilRuns(3);
    EXPECT_EQ(
        runner.Runs(),
        (std::vector<CommandLine>{
            {"ip", "-4", "address", "flush", "dev", "eth1"},
            {"ip", "-4", "address", "add", "192.168.1.10/24", "broadcast", "+", "dev", "eth1"},
            {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth1"},
        }));
    EXPECT_EQ(console.Captured(),
              "ip -4 address flush dev eth1\n"
              "ip -4 address add 192.168.1.10/24 broadcast + dev eth1\n"
              "ip -4 route flush exact 0.0.0.0/0 dev eth1\n");
    EXPECT_EQ(config->Record(), (NetworkRecord{{192, 168, 1, 10}, {255, 255, 255, 0}, {}, 1, 1}));
    EXPECT_THAT(FramesThroughMarker(), IsEmpty());  // nothing goes back to the controller
}

// A frame type 2 whose record comes short keeps the stored record and applies it again.
TEST_F(NetworkConfigurationTest, IncompleteFrameReappliesThePreviousRecord) {
    Build("eth1");
    ASSERT_TRUE(controller.SendNetworkSettings(kGatewayRecord));
    PollUntilRuns(4);
    const uint8_t incomplete[] = {hardware::kAuxFrameApplyNetwork, 172, 16, 0, 9, 255};
    ASSERT_TRUE(controller.SendBytes(incomplete));
    PollUntilRuns(8);
    std::vector<CommandLine> twice = kGatewayCommands;
    twice.insert(twice.end(), kGatewayCommands.begin(), kGatewayCommands.end());
    EXPECT_EQ(runner.Runs(), twice);
    EXPECT_EQ(config->Record(), DecodeNetworkRecord(kGatewayRecord));
}

// Frame type 6 asks the service, then sends the record as frame type 1. With the service
// unreachable the record stays what it was and is sent unchanged.
TEST_F(NetworkConfigurationTest, QueryFrameAnswersWithTheRecord) {
    Build("eth1");
    ASSERT_TRUE(controller.SendNetworkQuery());
    PollUntil([&] { return controller.LastFrame(hardware::kAuxFrameNetworkRecord).has_value(); });
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("1: C0 A8 0A 14 FF FF FF 00 C0 A8 0A 01 00 01"));

    controller.ClearFrames();
    Build("eth1", /*service_reachable=*/false);
    ASSERT_TRUE(controller.SendNetworkSettings(kGatewayRecord));
    PollUntilRuns(4);
    ASSERT_TRUE(controller.SendNetworkQuery());
    PollUntil([&] { return controller.LastFrame(hardware::kAuxFrameNetworkRecord).has_value(); });
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("1: 0A 00 00 02 FF 00 00 00 0A 00 00 01 00 01"));
    EXPECT_EQ(console.Count("CreateFile failed with error " + std::to_string(ENOENT) + "\n"), 1u);
}

// Start-up: the query (the service's "not available" clears the addresses), then frame 1.
TEST_F(NetworkConfigurationTest, StartUpQueryAndRecord) {
    sim::SimSystemServiceConfig answer;
    answer.network = "0";
    service.Configure(answer);
    Build("");
    config->QueryNetworkSettings();
    EXPECT_TRUE(config->SendNetworkRecord());
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("1: 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(console.Captured(), "");
}

// Without network.adapter the commands are printed, with a stand-in for the adapter, and
// not run.
TEST_F(NetworkConfigurationTest, WithoutAdapterTheCommandsArePrintedOnly) {
    Build("");
    ASSERT_TRUE(controller.SendNetworkSettings(kGatewayRecord));
    PollUntil([&] { return console.Count("nothing was run") > 0; });
    EXPECT_THAT(runner.Runs(), IsEmpty());
    EXPECT_EQ(console.Captured(),
              "ip -4 address flush dev <network.adapter>\n"
              "ip -4 address add 10.0.0.2/8 broadcast + dev <network.adapter>\n"
              "ip -4 route flush exact 0.0.0.0/0 dev <network.adapter>\n"
              "ip -4 route add default via 10.0.0.1 dev <network.adapter> metric 1\n"
              "network.adapter is not set: nothing was run\n");
}

// Nothing that cannot be applied safely reaches a command: the all-zero record an
// incomplete first frame leaves in force, a broken mask, an adapter name with shell text.
TEST_F(NetworkConfigurationTest, RefusedInputsRunNothing) {
    struct Case {
        std::string adapter;
        std::vector<uint8_t> bytes;  // what the controller sends
        std::string line;
    };
    const Case cases[] = {
        {"eth1",
         {hardware::kAuxFrameApplyNetwork, 10, 0},
         "Network settings not applied: address 0.0.0.0 is not a host address\n"},
        {"eth1",
         {hardware::kAuxFrameApplyNetwork, 10, 0, 0, 2, 255, 0, 255, 0, 0, 0, 0, 0, 1, 1},
         "Network settings not applied: mask 255.0.255.0 is not a subnet mask\n"},
        {"eth1;reboot",
         {hardware::kAuxFrameApplyNetwork, 10, 0, 0, 2, 255, 0, 0, 0, 10, 0, 0, 1, 0, 1},
         "Network settings not applied: network.adapter is not an interface name\n"},
    };
    for (const Case& c : cases) {
        console.ClearCaptured();
        Build(c.adapter);
        ASSERT_TRUE(controller.SendBytes(c.bytes));
        PollUntil([&] { return console.Count("not applied") > 0; });
        EXPECT_EQ(console.Captured(), c.line);
    }
    EXPECT_THAT(runner.Runs(), IsEmpty());
}

// What the program says reaches the console behind its command line; a program that cannot
// be started, or that hangs past the runner's time-out, ends the sequence with one line; a
// system without the program runs nothing and says so.
TEST_F(NetworkConfigurationTest, CommandOutputAndStartFailure) {
    Build("eth1");
    platform::ProcessResult said{platform::ProcessResult::Outcome::kExited, 2, 0, 0,
                                 std::string("RTNETLINK answers: File exists\n\0", 32)};
    runner.SetResult(said);
    ASSERT_TRUE(controller.SendNetworkSettings(kNoGatewayRecord));
    PollUntilRuns(3);
    EXPECT_EQ(console.Count("RTNETLINK answers: File exists\n"), 3u);
    EXPECT_TRUE(console.Captured().starts_with(
        "ip -4 address flush dev eth1\nRTNETLINK answers: File exists\n"));

    console.ClearCaptured();
    platform::ProcessResult missing;
    missing.error = ENOENT;
    runner.SetResult(missing);
    ASSERT_TRUE(controller.SendNetworkSettings(kNoGatewayRecord));
    PollUntilRuns(4);
    EXPECT_EQ(runner.Runs().size(), 4u);
    EXPECT_EQ(console.Captured(), "ip -4 address flush dev eth1\nNetwork command not started: " +
                                      std::string(std::strerror(ENOENT)) + "\n");

    console.ClearCaptured();
    platform::ProcessResult hung;
    hung.outcome = platform::ProcessResult::Outcome::kTimedOut;
    runner.SetResult(hung);
    ASSERT_TRUE(controller.SendNetworkSettings(kNoGatewayRecord));
    PollUntil([&] { return console.Count("timed out") > 0; });
    EXPECT_EQ(runner.Runs().size(), 5u);
    EXPECT_EQ(console.Captured(),
              "ip -4 address flush dev eth1\n"
              "Network command timed out and was ended: ip -4 address flush dev eth1\n");
}

TEST_F(NetworkConfigurationTest, WithoutTheProgramNothingRuns) {
    runner.SetProgramsFound(false);
    Build("eth1");
    ASSERT_TRUE(controller.SendNetworkSettings(kNoGatewayRecord));
    PollUntil([&] { return console.Count("not found") > 0; });
    EXPECT_THAT(runner.Runs(), IsEmpty());
    EXPECT_EQ(console.Captured(), std::string("ip -4 address flush dev eth1\n"
                                              "Network command not started: ip not found in ") +
                                      platform::kSystemProgramPath + "\n");
}

}  // namespace
}  // namespace zum::services
