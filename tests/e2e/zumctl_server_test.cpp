// zumctl against the real zum7700-server on the simulated receiver, both as processes: the
// server in a fresh working directory on its fixed port, zumctl with its default address.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <csignal>
#include <string>
#include <vector>

#include "process_runner.h"
#include "zumctl_process.h"

namespace zum::client::e2e {
namespace {

constexpr auto kStartUpTimeout = std::chrono::seconds(120);
constexpr auto kRunTimeout = std::chrono::seconds(60);

// Replies come within a few main-loop passes; the time-out only has to be generous.
ProgramRun Zumctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--timeout-ms", "20000"});
    return RunProgram(ZUMCTL_BIN, args, kRunTimeout);
}

// One server start serves every read-only subcommand (a start takes several seconds).
TEST(ZumctlWithServer, IdentificationStatusAndStoreReads) {
    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    zum::testing::ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.Started());
    // When the port is taken, the server waits for a key before it ends: give it one now, so
    // that the start-up fails at once instead of after the time-out.
    server.WriteInput("\n");
    ASSERT_TRUE(server.WaitForOutput("\nHW Configuration Completed!\n\n", kStartUpTimeout))
        << (server.Output().find("Error Init TCP Server") != std::string::npos
                ? "port 1893 is taken by another process\n"
                : "")
        << server.Output();

    // Asking for the last client does not make the asker the last client.
    const ProgramRun first = Zumctl({"last-client"});
    EXPECT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(first.out, "last client: No client\n");

    const ProgramRun identity = Zumctl({"identity"});
    EXPECT_EQ(identity.exit_status, 0) << identity.err;
    EXPECT_NE(identity.out.find("\nserver version: ZUM7700 Server Version: 01.06\n"),
              std::string::npos)
        << identity.out;
    for (const char* label :
         {"name: ", "hardware version: ", "serial: ", "model: ", "hardware info: "})
        EXPECT_NE(identity.out.find(label), std::string::npos) << label;

    const ProgramRun json = Zumctl({"--json", "identity"});
    EXPECT_EQ(json.exit_status, 0) << json.err;
    EXPECT_EQ(json.out.rfind("{\"name\": ", 0), 0u) << json.out;

    const ProgramRun codes = Zumctl({"codes"});
    EXPECT_EQ(codes.out, "codes: 1 2 3 4 5 6 7 8 9 10 11 12 13 16 17 18 19 20 21 24 25 26 28\n");

    const ProgramRun bins = Zumctl({"bins"});
    EXPECT_EQ(bins.out,
              "note: the server reports each configuration twice (pairs 1 and 2)\n"
              "bin configurations:\n"
              "  FftConfig  range              pair  bins  spacing (Hz)\n"
              "  0          below 150 kHz      1     3009  46.875\n"
              "  0          below 150 kHz      2     3009  46.875\n"
              "  1          150 kHz to 30 MHz  1     1669  3000\n"
              "  1          150 kHz to 30 MHz  2     1669  3000\n"
              "  2          from 30 MHz        1     211   24000\n"
              "  2          from 30 MHz        2     211   24000\n");

    const ProgramRun params = Zumctl({"params"});
    EXPECT_EQ(params.exit_status, 0) << params.err;
    for (const char* group : {"byte parameters:\n", "real parameters:\n", "word parameters:\n"})
        EXPECT_NE(params.out.find(group), std::string::npos) << group;

    const ProgramRun model = Zumctl({"model-info"});
    EXPECT_EQ(model.exit_status, 0) << model.err;
    EXPECT_NE(model.out.find("first date: 2012-06-12\nsecond date: 2013-06-12\n"),
              std::string::npos)
        << model.out;

    EXPECT_EQ(Zumctl({"echo", "--byte", "0x2A"}).out, "echo: 0x2A\n");
    EXPECT_EQ(Zumctl({"raw", "129", "2A 00 00 00"}).out, "2A\n");

    // An unknown code gets no reply at all.
    const ProgramRun unknown =
        RunProgram(ZUMCTL_BIN, {"--timeout-ms", "2000", "raw", "200"}, kRunTimeout);
    EXPECT_EQ(unknown.exit_status, 1);
    EXPECT_EQ(unknown.out, "no reply\n");

    // The store's tables as the default database seeds them.
    const ProgramRun points = Zumctl({"tracking-cal", "get"});
    EXPECT_EQ(points.exit_status, 0) << points.err;
    EXPECT_EQ(points.out,
              "freq_hz,level,ref_level\n"
              "9000,90,8192\n150000,90,8192\n1000000,90,8192\n5000000,89.997,8192\n"
              "10000000,89.989,8192\n15000000,89.976,8192\n20000000,89.958,8192\n"
              "25000000,89.934,8192\n30000000,89.905,8192\n");
    const ProgramRun bands = Zumctl({"presel-bands"});
    EXPECT_EQ(bands.exit_status, 0) << bands.err;
    EXPECT_EQ(bands.out,
              "150000\n5000000\n10000000\n15000000\n20000000\n25000000\n30000000\n"
              "80000000\n160000000\n250000000\n300000000\n");

    const ProgramRun last = Zumctl({"last-client"});
    EXPECT_EQ(last.out, "last client: 127.0.0.1\n");

    // The server runs on its database; a reload succeeds and says so only then.
    const ProgramRun reload = Zumctl({"reload"});
    EXPECT_EQ(reload.exit_status, 0) << reload.err;
    EXPECT_EQ(reload.out, "reload: done\n");
    const ProgramRun status = Zumctl({"status"});
    EXPECT_EQ(status.exit_status, 0) << status.err;
    EXPECT_EQ(status.out.rfind("running on defaults: no\n", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("  reload     "), std::string::npos) << status.out;
    EXPECT_TRUE(server.Running()) << server.Output();
}

// A server started without its acquisition library and with a database path it cannot use:
// the start-up summary names both after the start-up texts, zumctl status reports the same
// lines, identity tells that the settings are the built-in defaults, and a reload fails with
// the database's reason and exit status 1.
TEST(ZumctlWithServer, StartUpSummaryAndDefaultsWithoutLibraryOrDatabase) {
    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string config = (dir.path() / "zum7700.toml").string();
    {
        std::ofstream out(config);
        out << "[database]\npath = \"/nonexistent-directory/zum7700.db\"\n"
               "[hardware]\nacquisition = \"/nonexistent/libacquisition.so\"\n";
    }
    zum::testing::ChildProcess server(ZUM_SERVER_BIN, {}, dir.path(), {"ZUM7700_CONFIG=" + config});
    ASSERT_TRUE(server.Started());
    server.WriteInput("\n");
    const std::string library_line =
        "Not working: acquisition library (DspLibErrorState 1); nothing can be measured\n";
    ASSERT_TRUE(server.WaitForOutput(library_line, kStartUpTimeout)) << server.Output();
    const std::string output = server.Output();
    const size_t completed = output.find("\nHW Configuration Completed!\n\n");
    ASSERT_NE(completed, std::string::npos);
    EXPECT_GT(output.find("Not working: settings database (tblGeneralParam: unable to open "
                          "database file: /nonexistent-directory/zum7700.db); running on the "
                          "built-in defaults\n"),
              completed)
        << output;

    const ProgramRun status = Zumctl({"status"});
    EXPECT_EQ(status.exit_status, 0) << status.err;
    EXPECT_EQ(status.out.rfind("running on defaults: yes\n", 0), 0u) << status.out;
    EXPECT_NE(status.out.find("  " + library_line), std::string::npos) << status.out;
    const ProgramRun json = Zumctl({"--json", "status"});
    EXPECT_EQ(json.out.rfind("{\"running_on_defaults\": 1, ", 0), 0u) << json.out;

    const ProgramRun identity = Zumctl({"identity"});
    EXPECT_EQ(identity.exit_status, 0) << identity.err;
    EXPECT_NE(identity.out.find("name: \n"), std::string::npos) << identity.out;
    EXPECT_NE(identity.out.find("settings: built-in defaults"), std::string::npos) << identity.out;

    const ProgramRun reload = Zumctl({"reload"});
    EXPECT_EQ(reload.exit_status, 1);
    EXPECT_EQ(reload.out, "");
    EXPECT_EQ(reload.err.rfind("zumctl: reload failed: tblGeneralParam: unable to open "
                               "database file",
                               0),
              0u)
        << reload.err;
    EXPECT_TRUE(server.Running()) << server.Output();
}

// Ctrl+C on a sweeping zumctl (SIGINT to its process) stops its sweep on the server before
// zumctl ends with status 130.
TEST(ZumctlWithServer, InterruptStopsTheSweepOnTheServer) {
    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    zum::testing::WriteUnpacedSettings(dir.path());
    zum::testing::ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.Started());
    server.WriteInput("\n");
    ASSERT_TRUE(server.WaitForOutput("\nHW Configuration Completed!\n\n", kStartUpTimeout))
        << server.Output();

    zum::testing::ChildProcess sweep(
        ZUMCTL_BIN, {"sweep", "--freq", "10M", "--continuous", "--passes", "1000000"}, dir.path());
    ASSERT_TRUE(sweep.Started());
    ASSERT_TRUE(server.WaitForOutput("Fine Processing", kStartUpTimeout)) << server.Output();
    ASSERT_TRUE(sweep.WaitForOutput("sweep [", std::chrono::seconds(60))) << sweep.Output();
    sweep.Signal(SIGINT);
    const int status = sweep.WaitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << status << sweep.Output();
    EXPECT_EQ(WEXITSTATUS(status), 130) << sweep.Output();
    EXPECT_NE(sweep.Output().find("zumctl: interrupted; the sweep was stopped on the server\n"),
              std::string::npos)
        << sweep.Output();
    EXPECT_TRUE(server.WaitForOutput("Sweep Stop\n", std::chrono::seconds(30))) << server.Output();
}

}  // namespace
}  // namespace zum::client::e2e
