// The soak as CI runs it: zum7700-server and `zumctl soak` as processes, two clients for
// 20 seconds against the server on its fixed port, then the server's console is checked for
// unexpected error lines and the server must still stop cleanly; and the soak against a port
// where nothing answers. The soak's own checks are tested in tests/client.
#include "client/soak.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/fake_server.h"
#include "process_runner.h"

namespace zum::testing {
namespace {

using client::UnexpectedConsoleLines;

// With no server the soak fails, and says why: the clients could not connect, no record was
// read, and nothing answers at the end.
TEST(SoakChecks, NoServerFailsEveryCheck) {
    client::testing::RefusingPort port;
    client::SoakOptions options;
    options.port = port.Port();
    options.seconds = 1;
    options.reply_timeout_ms = 1000;
    const client::SoakReport report = client::RunSoak(options);
    EXPECT_FALSE(report.ok());
    const std::string summary = client::FormatSoakSummary(report);
    for (const char* text : {"cannot connect to 127.0.0.1:", "no sweep record was read",
                             "the server takes no connection after the soak", "soak: FAILED\n"})
        EXPECT_NE(summary.find(text), std::string::npos) << text << "\n" << summary;
}

// Waits for `child` to end while the server's output is drained, so that a full pipe never
// stalls the server's console. The wait status, or -1 after the time-out.
int WaitDraining(ChildProcess& child, ChildProcess& server, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const int status = child.WaitForExit(std::chrono::seconds(1));
        if (status != -1) return status;
        server.WaitForOutput("\x01 never printed", std::chrono::seconds(1));
    }
    return -1;
}

TEST(SoakProcessTest, TwentySecondsOfTwoClientsLeaveTheServerSound) {
    TempDir dir;
    WriteUnpacedSettings(dir.path());
    ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput("\nHW Configuration Completed!\n\n", std::chrono::seconds(60)))
        << server.Output();

    // Twenty seconds end while the RSS still climbs towards its level (allocator arenas,
    // the engine's buffers per configuration, the simulated devices' bounded call logs: about
    // 150 MiB in a release build); the bound catches a gross leak, the half-hour run of the
    // README the slow ones. AddressSanitizer's quarantine holds up to 256 MiB of freed
    // memory on top.
#if defined(__SANITIZE_ADDRESS__)
    const std::string growth_mib = "768";
#else
    const std::string growth_mib = "256";
#endif
    ChildProcess soak(ZUMCTL_BIN,
                      {"soak", "--seconds", "20", "--seed", "7", "--server-pid",
                       std::to_string(server.Pid()), "--max-rss-growth-mib", growth_mib},
                      dir.path());
    ASSERT_TRUE(soak.Started());
    const int status = WaitDraining(soak, server, std::chrono::seconds(240));
    const std::string summary = soak.Output();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << summary;
    EXPECT_EQ(WEXITSTATUS(status), 0) << summary;
    EXPECT_NE(summary.find("soak: passed\n"), std::string::npos) << summary;
    // The mix reached the server: frames it had to refuse, dropped connections, records.
    for (const char* line : {"bad-marker", "truncated", "results", "sweep-table", "query"})
        EXPECT_NE(summary.find(std::string("  ") + line + " "), std::string::npos) << line;
    EXPECT_NE(summary.find("RSS: start "), std::string::npos) << summary;

    server.Signal(SIGTERM);
    const int server_status = server.WaitForExit(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(server_status) && WEXITSTATUS(server_status) == 0) << server_status;
    const auto unexpected = UnexpectedConsoleLines(server.Output());
    std::string listed;
    for (const auto& line : unexpected) listed += line + "\n";
    EXPECT_TRUE(unexpected.empty()) << listed;
    EXPECT_NE(server.Output().find("Identification error\n"), std::string::npos);
}

}  // namespace
}  // namespace zum::testing
