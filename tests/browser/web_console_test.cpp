// The web console in a real browser: the built zum7700-server on the simulated receiver and
// `zumctl web` as processes, and tests/browser/web_console.mjs, which drives the system's
// headless Chromium through puppeteer-core (web/node_modules) against the console's page.
// The script makes the checks in the page and reports them; this program starts what it
// needs, keeps the servers' output drained while it runs, and judges its exit status and
// output: a conducted scan (the scene's tone, the limits, the final table, the verdict, a
// refused setup before it), and the error paths (unreachable server, busy server, a sweep
// stopped by another client, the console gone and back). Skipped without Chromium or without
// the npm packages of web/. The screenshots stay in the build folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/process_runner.h"
#include "e2e/zumctl_process.h"

namespace zum::client::e2e {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr auto kStartUpTimeout = std::chrono::seconds(120);
// The script's own waits end well before this; it only stops a browser that hangs.
constexpr auto kScriptTimeout = std::chrono::seconds(280);

const std::filesystem::path kSourceDir = ZUM_SOURCE_DIR;

// Why the browser test cannot run here; empty when it can.
std::string MissingForBrowser() {
    if (!std::filesystem::exists(kChromium)) return std::string("no ") + kChromium;
    if (!std::filesystem::exists(kSourceDir / "web/node_modules/puppeteer-core/package.json"))
        return "no web/node_modules/puppeteer-core (scripts/install-deps.sh installs it)";
    return "";
}

// The node program on the PATH; empty when there is none.
std::string FindNode() {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "node";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return "";
}

// A loopback TCP port that nothing listens on (bound once by the system's choice, then
// closed again).
int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// The URL of the "Web console: URL" line that `zumctl web` prints first; empty when it did not
// print one within the time-out.
std::string WaitForConsoleUrl(zum::testing::ChildProcess& console) {
    const std::string prefix = "Web console: ";
    // On loopback the URL carries no token: the line ends with the path "/".
    if (!console.WaitForOutput(prefix, kStartUpTimeout) ||
        !console.WaitForOutput("/\n", kStartUpTimeout))
        return "";
    const std::string& out = console.Output();
    const size_t at = out.find(prefix) + prefix.size();
    return out.substr(at, out.find('\n', at) - at);
}

bool IsPng(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char signature[8] = {};
    in.read(signature, sizeof signature);
    return in.gcount() == 8 && std::string(signature, 8) == "\x89PNG\r\n\x1a\n";
}

// Runs the page script in `mode` against `url` while reading the output of `children` (whose
// pipes would otherwise fill up and stall them).
ProgramRun RunPageScript(const std::string& url, const std::filesystem::path& screenshot,
                         const std::string& mode,
                         const std::vector<zum::testing::ChildProcess*>& children,
                         const std::vector<std::string>& extra = {}) {
    const std::string node = FindNode();
    if (node.empty()) return ProgramRun{true, -1, "", "no node program on the PATH"};
    std::vector<std::string> args = {(kSourceDir / "tests/browser/web_console.mjs").string(), url,
                                     screenshot.string(), mode};
    args.insert(args.end(), extra.begin(), extra.end());
    auto script =
        std::async(std::launch::async, [&] { return RunProgram(node, args, kScriptTimeout); });
    if (children.empty()) return script.get();
    while (script.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        for (zum::testing::ChildProcess* child : children)
            child->WaitForOutput("\x01 never printed", std::chrono::seconds(1));
    return script.get();
}

// The page's trace store on its own, in node (no browser needed).
TEST(WebConsolePage, TraceStoreMergesEventsByFrequency) {
    if (!std::filesystem::exists(kSourceDir / "web/node_modules"))
        GTEST_SKIP() << "no web/node_modules (scripts/install-deps.sh installs it)";
    const std::string node = FindNode();
    ASSERT_FALSE(node.empty()) << "no node program on the PATH";
    const ProgramRun run = RunProgram(
        node, {(kSourceDir / "tests/browser/trace_store_test.mjs").string()}, kScriptTimeout);
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("trace store: all checks passed"), std::string::npos) << run.out;
    std::cout << run.out;
}

// zum7700-server on the simulated receiver (unpaced, the built-in scene) on its fixed port,
// and `zumctl web` on a free loopback port talking to it.
class WebConsoleWithServer : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = MissingForBrowser();
        if (!missing.empty()) GTEST_SKIP() << missing;
        ASSERT_FALSE(dir_.path().empty());
        zum::testing::WriteUnpacedSettings(dir_.path());
        server_ = std::make_unique<zum::testing::ChildProcess>(
            ZUM_SERVER_BIN, std::vector<std::string>{}, dir_.path());
        ASSERT_TRUE(server_->Started());
        // When the port is taken, the server waits for a key before it ends: give it one.
        server_->WriteInput("\n");
        ASSERT_TRUE(server_->WaitForOutput("\nHW Configuration Completed!\n\n", kStartUpTimeout))
            << (server_->Output().find("Error Init TCP Server") != std::string::npos
                    ? "port 1893 is taken by another process\n"
                    : "")
            << server_->Output();
        std::vector<std::string> console_args = {"web", "--listen", "127.0.0.1:0", "--data",
                                                 (kSourceDir / "data").string()};
        if (!DetectsStalls()) {
            // A sanitizer build on a loaded machine measures far slower than the receiver:
            // a sweep is taken for stopped only in the test of that.
            console_args.insert(console_args.end(), {"--stall-ms", "600000"});
        }
        console_ =
            std::make_unique<zum::testing::ChildProcess>(ZUMCTL_BIN, console_args, dir_.path());
        ASSERT_TRUE(console_->Started());
        url_ = WaitForConsoleUrl(*console_);
        ASSERT_EQ(url_.rfind("http://127.0.0.1:", 0), 0u) << console_->Output();
    }

    // Whether the console takes a sweep that sends nothing for its usual stall time for
    // stopped on the server.
    virtual bool DetectsStalls() const { return false; }

    // Runs the page script in `mode` (extra arguments after it), the screenshot in the build
    // folder as `screenshot_name`, and expects it to pass.
    ProgramRun RunScript(const std::string& mode, const std::string& screenshot_name,
                         const std::vector<std::string>& extra = {}) {
        const std::filesystem::path screenshot =
            std::filesystem::path(ZUM_SCREENSHOT_DIR) / screenshot_name;
        std::filesystem::remove(screenshot);
        ProgramRun run =
            RunPageScript(url_, screenshot, mode, {server_.get(), console_.get()}, extra);
        EXPECT_TRUE(run.finished) << run.out << run.err;
        EXPECT_EQ(run.exit_status, 0) << run.out << run.err << "\nzumctl web:\n"
                                      << console_->Output() << "\nserver:\n"
                                      << server_->Output().substr(0, 4000);
        EXPECT_TRUE(IsPng(screenshot)) << screenshot;
        return run;
    }

    zum::testing::TempDir dir_;
    std::unique_ptr<zum::testing::ChildProcess> server_;
    std::unique_ptr<zum::testing::ChildProcess> console_;
    std::string url_;
};

TEST_F(WebConsoleWithServer, ConductedScanShowsTheToneLimitsFinalTableAndVerdict) {
    const ProgramRun run = RunScript("scan", "web-console-scan.png");
    for (const char* checked :
         {"ok: a setup beyond the receiver's coverage is refused",
          "ok: the tone's frequency within one bin", "ok: the tone's level within 2 dB",
          "ok: the QP limit at 10 MHz is 60 dBuV", "ok: a final row at the tone",
          "ok: no script errors", "web console: all checks passed"})
        EXPECT_NE(run.out.find(checked), std::string::npos) << checked << "\n" << run.out;
    // The script's figures (the chart's drawing time among them) in the test's log.
    std::cout << run.out;

    // Ctrl+C ends the console in order.
    console_->Signal(SIGINT);
    const int status = console_->WaitForExit(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << console_->Output();
}

// The console with its usual stall time, which tells a sweep stopped by another client.
class WebConsoleDetectingStalls : public WebConsoleWithServer {
  protected:
    bool DetectsStalls() const override { return true; }
};

TEST_F(WebConsoleDetectingStalls, SweepStoppedByAnotherClientIsShownAndThePageStaysUsable) {
    const ProgramRun run = RunScript("stopped", "web-console-stopped.png", {ZUMCTL_BIN});
    for (const char* checked :
         {"ok: another client stops the sweep on the server",
          "ok: the banner says the sweep was stopped",
          "ok: the scan ended and the start button is back", "web console: all checks passed"})
        EXPECT_NE(run.out.find(checked), std::string::npos) << checked << "\n" << run.out;
}

TEST_F(WebConsoleWithServer, BusyServerIsShownAndTheScanRunsOnceASlotIsFree) {
    const ProgramRun run = RunScript("busy", "web-console-busy.png", {ZUMCTL_BIN});
    for (const char* checked :
         {"ok: the banner says the server is busy", "ok: the start cleared the banner",
          "ok: the stop button stops the scan", "web console: all checks passed"})
        EXPECT_NE(run.out.find(checked), std::string::npos) << checked << "\n" << run.out;
    std::cout << run.out;
}

TEST(WebConsoleInBrowser, UnreachableServerIsShownAndThePageStaysUsable) {
    const std::string missing = MissingForBrowser();
    if (!missing.empty()) GTEST_SKIP() << missing;

    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const int port = UnusedPort();
    ASSERT_GT(port, 0);
    zum::testing::ChildProcess console(ZUMCTL_BIN,
                                       {"--port", std::to_string(port), "web", "--listen",
                                        "127.0.0.1:0", "--data", (kSourceDir / "data").string()},
                                       dir.path());
    ASSERT_TRUE(console.Started());
    const std::string url = WaitForConsoleUrl(console);
    ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << console.Output();

    const std::filesystem::path screenshot =
        std::filesystem::path(ZUM_SCREENSHOT_DIR) / "web-console-unreachable.png";
    std::filesystem::remove(screenshot);
    const ProgramRun run = RunPageScript(url, screenshot, "unreachable", {&console});
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err << "\nzumctl web:\n" << console.Output();
    for (const char* checked : {"ok: the banner says the server is unreachable",
                                "ok: the page answers a second start", "ok: no script errors"})
        EXPECT_NE(run.out.find(checked), std::string::npos) << checked << "\n" << run.out;
    EXPECT_TRUE(IsPng(screenshot)) << screenshot;
}

TEST(WebConsoleInBrowser, EventStreamReconnectsWhenTheConsoleComesBack) {
    const std::string missing = MissingForBrowser();
    if (!missing.empty()) GTEST_SKIP() << missing;
    // The script runs `zumctl web` on this port itself, ends it and starts it again; no
    // measurement server is needed for the event stream.
    const int port = UnusedPort();
    ASSERT_GT(port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::filesystem::path screenshot =
        std::filesystem::path(ZUM_SCREENSHOT_DIR) / "web-console-reconnect.png";
    std::filesystem::remove(screenshot);
    const ProgramRun run = RunPageScript(url, screenshot, "reconnect", {},
                                         {ZUMCTL_BIN, (kSourceDir / "data").string()});
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    for (const char* checked :
         {"ok: the banner says the connection is lost",
          "ok: the page answers while the console is away",
          "ok: the page reconnects by itself and clears the banner", "ok: no script errors"})
        EXPECT_NE(run.out.find(checked), std::string::npos) << checked << "\n" << run.out;
    EXPECT_TRUE(IsPng(screenshot)) << screenshot;
}

}  // namespace
}  // namespace zum::client::e2e
