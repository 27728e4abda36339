// zumctl web as a process: the first line it prints once it accepts connections, the data
// folder it finds beside the program, a scan running when Ctrl+C comes (stopped, exit 0),
// and a --listen it cannot take.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "client/fake_server.h"
#include "common/server_fixture.h"
#include "e2e/process_runner.h"

namespace zum::client::web {
namespace {

using nlohmann::json;
using zum::testing::ChildProcess;

constexpr auto kTimeout = std::chrono::seconds(60);

// The console's port from its first line; 0 when the line is not the expected one.
int PortOf(const std::string& output) {
    std::smatch match;
    static const std::regex line("^Web console: http://127\\.0\\.0\\.1:([0-9]+)/\n");
    return std::regex_search(output, match, line) ? std::stoi(match[1]) : 0;
}

TEST(WebProcess, PrintsItsAddressServesTheShippedDataAndEndsOnCtrlC) {
    client::testing::RefusingPort nothing;
    zum::testing::TempDir dir;
    // What zumctl trgen last set for that server, in a state directory of the test's own.
    std::filesystem::create_directories(dir.path() / "state");
    std::ofstream(dir.path() / "state" / ("trgen-127.0.0.1-" + std::to_string(nothing.Port())))
        << "on 1000000 80\n";
    ChildProcess web(ZUMCTL_BIN,
                     {"--port", std::to_string(nothing.Port()), "web", "--listen", "127.0.0.1:0"},
                     dir.path(), {"ZUMCTL_STATE_DIR=" + (dir.path() / "state").string()});
    ASSERT_TRUE(web.Started());
    ASSERT_TRUE(web.WaitForOutput("/\n", kTimeout)) << web.Output();
    const int port = PortOf(web.Output());
    ASSERT_GT(port, 0) << web.Output();

    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60, 0);
    auto setups = http.Get("/api/setups");
    ASSERT_TRUE(setups);
    EXPECT_EQ(setups->status, 200);
    EXPECT_EQ(json::parse(setups->body).size(), 6u) << setups->body;  // the repository's data/
    const json state = json::parse(http.Get("/api/state")->body);
    EXPECT_EQ(state["receiver"]["generator"],
              (json{{"on", true}, {"freq_hz", 1000000}, {"level_dbuv", 80.0}, {"known", true}}));
    auto page = http.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);

    web.Signal(SIGINT);
    const int status = web.WaitForExit(kTimeout);
    ASSERT_TRUE(WIFEXITED(status)) << status << web.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << web.Output();
}

TEST(WebProcess, CtrlCDuringAScanStopsItAndExitsZero) {
    zum::testing::ServerFixture server;
    server.environment.settings.sim.paced = false;
    ASSERT_TRUE(server.Start()) << server.console.Captured();
    zum::testing::TempDir dir;
    ChildProcess web(ZUMCTL_BIN,
                     {"--port", std::to_string(server.Port()), "web", "--listen", "127.0.0.1:0",
                      "--data", std::string(ZUM_SOURCE_DIR) + "/data"},
                     dir.path());
    ASSERT_TRUE(web.Started());
    ASSERT_TRUE(web.WaitForOutput("/\n", kTimeout)) << web.Output();
    const int port = PortOf(web.Output());
    ASSERT_GT(port, 0) << web.Output();

    httplib::Client http("127.0.0.1", port);
    http.set_read_timeout(60, 0);
    json setup = json::parse(http.Get("/api/setups/en55032_class_b_conducted")->body);
    setup["ranges"][0]["passes"] = 1000;
    auto start = http.Post("/api/scan/start", setup.dump(), "application/json");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 202) << start->body;
    // Running: the console holds a slot.
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (json::parse(http.Get("/api/state")->body)["slot"] != "held" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    web.Signal(SIGINT);
    const int status = web.WaitForExit(kTimeout);
    ASSERT_TRUE(WIFEXITED(status)) << status << web.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << web.Output();
    // The sweep was stopped on the server before the end: its command log shows the stop.
    EXPECT_TRUE(server.console.WaitFor("Sweep Stop\n", std::chrono::seconds(10)))
        << server.console.Captured();
}

TEST(WebProcess, AListenAddressItCannotTakeIsAnError) {
    zum::testing::TempDir dir;
    ChildProcess bad_form(ZUMCTL_BIN, {"web", "--listen", "8080"}, dir.path());
    ASSERT_TRUE(bad_form.Started());
    int status = bad_form.WaitForExit(kTimeout);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << bad_form.Output();
    EXPECT_NE(bad_form.Output().find("--listen takes HOST:PORT"), std::string::npos);

    client::testing::RefusingPort taken;  // bound by this process
    const std::string address = "127.0.0.1:" + std::to_string(taken.Port());
    ChildProcess not_here(ZUMCTL_BIN, {"web", "--listen", address}, dir.path());
    ASSERT_TRUE(not_here.Started());
    status = not_here.WaitForExit(kTimeout);
    ASSERT_TRUE(WIFEXITED(status)) << not_here.Output();
    EXPECT_EQ(WEXITSTATUS(status), 1) << not_here.Output();
    EXPECT_NE(not_here.Output().find("cannot listen on " + address), std::string::npos)
        << not_here.Output();
}

}  // namespace
}  // namespace zum::client::web
