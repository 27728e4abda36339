// The built zumctl as a process: its output against the fake server, and its exit status
// and message when nothing listens or nothing answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/fake_server.h"
#include "zumctl_process.h"

namespace zum::client::e2e {
namespace {

using client::testing::FakeResponse;
using client::testing::FakeServer;
using client::testing::ReceivedRequest;

constexpr auto kRunTimeout = std::chrono::seconds(60);

ProgramRun Zumctl(const std::vector<std::string>& args) {
    return RunProgram(ZUMCTL_BIN, args, kRunTimeout);
}

TEST(ZumctlProcess, PrintsTheServersAnswers) {
    FakeServer server(client::testing::SampleReplies);
    const std::string port = std::to_string(server.Port());

    const ProgramRun identity = Zumctl({"--port", port, "identity"});
    ASSERT_TRUE(identity.finished);
    EXPECT_EQ(identity.exit_status, 0) << identity.err;
    EXPECT_EQ(identity.out,
              "name: SimDigitiser\n"
              "hardware version: 1.3\n"
              "serial: SIM0001\n"
              "model: ZUM7700\n"
              "server version: ZUM7700 Server Version: 01.06\n"
              "hardware info: Simulated receiver\n"
              "settings: database\n");
    EXPECT_EQ(identity.err, "");

    const ProgramRun raw =
        Zumctl({"--host", "127.0.0.1", "--port", port, "raw", "129", "2A000000"});
    EXPECT_EQ(raw.exit_status, 0) << raw.err;
    EXPECT_EQ(raw.out, "2A\n");
}

TEST(ZumctlProcess, NothingListening) {
    client::testing::RefusingPort refusing;
    const std::string port = std::to_string(refusing.Port());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", port, "identity"},
          std::vector<std::string>{"--port", port, "--json", "codes"},
          std::vector<std::string>{"--port", port, "raw", "0x8001"}}) {
        const ProgramRun run = Zumctl(args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "zumctl: cannot connect to 127.0.0.1:" + port + ": Connection refused\n");
    }
}

TEST(ZumctlProcess, NothingAnswers) {
    FakeServer silent([](const ReceivedRequest&) { return FakeResponse{}; });
    const std::string port = std::to_string(silent.Port());

    const ProgramRun identity = Zumctl({"--port", port, "--timeout-ms", "500", "identity"});
    EXPECT_EQ(identity.exit_status, 1);
    EXPECT_EQ(identity.out, "");
    EXPECT_EQ(identity.err, "zumctl: server busy: both client slots in use (127.0.0.1:" + port +
                                " took the connection but answered nothing on it; no reply to "
                                "command 1 within 2000 ms (4 waits of 500 ms))\n");

    const ProgramRun raw = Zumctl({"--port", port, "--timeout-ms", "500", "raw", "200"});
    EXPECT_EQ(raw.exit_status, 1);
    EXPECT_EQ(raw.out, "no reply\n");
}

// "-" reads the points from standard input; an empty one sends nothing, since an empty
// table would clear the server's points.
TEST(ZumctlProcess, TrackingPointsFromStandardInput) {
    FakeServer server([](const ReceivedRequest& request) {
        const uint8_t tag = request.payload.at(0);
        return FakeResponse{client::testing::ReplyFrame(request.code, {&tag, 1}), false};
    });
    const std::string port = std::to_string(server.Port());

    const ProgramRun set =
        RunProgramWithInput(ZUMCTL_BIN, {"--port", port, "tracking-cal", "set", "-"},
                            "freq_hz,level,ref_level\n1000,1.5,7\n", kRunTimeout);
    EXPECT_EQ(set.exit_status, 0) << set.err;
    EXPECT_EQ(set.out, "points set: 1\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 19u);
    EXPECT_EQ(requests[0].payload,
              (std::vector<uint8_t>{'Z', 'C', 0, 0, 1, 0, 0,    0,    0xE8, 3, 0, 0,
                                    0,   0,   0, 0, 0, 0, 0xC0, 0x3F, 7,    0, 0, 0}));

    const ProgramRun empty = Zumctl({"--port", port, "tracking-cal", "store", "-"});
    EXPECT_EQ(empty.exit_status, 2);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "zumctl: tracking-cal store: standard input: no points\n");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ZumctlProcess, HelpAndUsage) {
    const ProgramRun help = Zumctl({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    for (const char* sub : {"identity", "params", "codes", "bins", "last-client", "echo", "raw",
                            "tracking-cal", "presel-bands", "reload", "copy-cal"})
        EXPECT_NE(help.out.find(sub), std::string::npos) << sub;
    const ProgramRun usage = Zumctl({"raw"});
    EXPECT_EQ(usage.exit_status, 2);
    EXPECT_NE(usage.err, "");
}

}  // namespace
}  // namespace zum::client::e2e
