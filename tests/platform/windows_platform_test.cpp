// The Windows platform layer's own behaviour: the named pipe of the system service, the
// listener's exclusive port, the command line of a started program, the clock and the
// processor count. (The serial port over the simulated devices' pipes is exercised by the
// hardware and simulated-device tests.)
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_pipe.h"
#include "platform/process_runner.h"
#include "platform/system_info.h"
#include "platform/tcp_socket.h"
#include "platform/utc_clock.h"
#include "platform/windows_command_line.h"
#include "platform/windows_errors.h"

namespace zum::platform {
namespace {

constexpr uint32_t kTimeoutMs = 10'000;

TEST(WindowsLocalPipe, ExchangeBothWaysThenThePeerCloses) {
    LocalPipeListener listener;
    ASSERT_EQ(listener.ListenInPrivateDirectory("exchange"), 0);
    ASSERT_EQ(listener.path().rfind("\\\\.\\pipe\\", 0), 0u) << listener.path();

    std::thread service([&] {
        PipeAcceptResult accepted = listener.Accept(kTimeoutMs);
        ASSERT_EQ(accepted.outcome, PipeAcceptOutcome::kAccepted);
        uint8_t question[3] = {};
        ASSERT_EQ(accepted.connection.Read(question, kTimeoutMs).outcome, PipeIoOutcome::kDone);
        const uint8_t answer[] = {question[2], question[1], question[0], 0x0D, 0x0A};
        ASSERT_EQ(accepted.connection.Write(answer, kTimeoutMs).outcome, PipeIoOutcome::kDone);
    });
    LocalPipe pipe;
    ASSERT_EQ(pipe.Open(listener.path()), 0);
    const uint8_t question[] = {1, 2, 3};
    ASSERT_EQ(pipe.Write(question, kTimeoutMs).outcome, PipeIoOutcome::kDone);
    uint8_t answer[5] = {};
    const PipeIoResult read = pipe.Read(answer, kTimeoutMs);
    EXPECT_EQ(read.outcome, PipeIoOutcome::kDone);
    EXPECT_EQ(std::vector<uint8_t>(answer, answer + 5),
              (std::vector<uint8_t>{3, 2, 1, 0x0D, 0x0A}));
    service.join();
    uint8_t more[1];
    EXPECT_EQ(pipe.Read(more, kTimeoutMs).outcome, PipeIoOutcome::kClosed);
}

TEST(WindowsLocalPipe, ErrorsAndTimeOuts) {
    LocalPipe pipe;
    EXPECT_EQ(pipe.Open("\\\\.\\pipe\\zum7700-nobody-serves-this"), ENOENT);
    EXPECT_EQ(pipe.Open(""), ENOENT);

    LocalPipeListener listener;
    ASSERT_EQ(listener.ListenInPrivateDirectory("errors"), 0);
    LocalPipeListener rival;
    EXPECT_EQ(rival.Listen(listener.path()), EADDRINUSE);
    // Nobody calls: the accept ends with its time-out; a caller that says nothing likewise.
    EXPECT_EQ(listener.Accept(50).outcome, PipeAcceptOutcome::kTimedOut);
    ASSERT_EQ(pipe.Open(listener.path()), 0);
    PipeAcceptResult accepted = listener.Accept(kTimeoutMs);
    ASSERT_EQ(accepted.outcome, PipeAcceptOutcome::kAccepted);
    uint8_t byte[1];
    EXPECT_EQ(accepted.connection.ReadSome(byte, 50).outcome, PipeIoOutcome::kTimedOut);
    // The listener serves the next caller on a new instance.
    LocalPipe second;
    EXPECT_EQ(second.Open(listener.path()), 0);
}

// The server's port stays its own while it listens: no second listener binds it.
TEST(WindowsTcpSocket, AListeningPortIsNotSharedWithASecondListener) {
    auto listen = [](const std::string& port_text, int& bind_error) {
        ResolvedAddress address;
        EXPECT_EQ(address.ResolvePassive("127.0.0.1", port_text), 0);
        Socket socket;
        EXPECT_EQ(socket.Open(address), 0);
        EXPECT_EQ(socket.SetReuseAddress(), 0);
        bind_error = socket.Bind(address);
        if (bind_error == 0) {
            EXPECT_EQ(socket.Listen(1), 0);
        }
        return socket;
    };
    int bind_error = -1;
    Socket first = listen("0", bind_error);
    ASSERT_EQ(bind_error, 0);
    Socket second = listen(std::to_string(first.LocalPort()), bind_error);
    EXPECT_NE(bind_error, 0);
}

TEST(WindowsProcessRunner, EachArgumentIsQuotedToComeBackAsItWas) {
    const struct {
        std::vector<std::string> argv;
        std::wstring line;
    } cases[] = {
        {{"netsh", "interface", "ipv4"}, L"netsh interface ipv4"},
        {{"netsh", "Local Area Connection"}, L"netsh \"Local Area Connection\""},
        {{"x", ""}, L"x \"\""},
        {{"x", "say \"hi\""}, L"x \"say \\\"hi\\\"\""},
        {{"x", "dir\\"}, L"x dir\\"},
        {{"x", "a b\\"}, L"x \"a b\\\\\""},
        {{"x", "a\\\"b"}, L"x \"a\\\\\\\"b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(CommandLineFor(c.argv), c.line);
}

TEST(WindowsProcessRunner, ProgramsAreFoundInTheSystemDirectoryAndRunByAbsolutePath) {
    SystemProcessRunner runner;
    const std::optional<std::string> cmd = runner.ResolveProgram("cmd");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_TRUE(cmd->ends_with("\\cmd.exe")) << *cmd;
    EXPECT_TRUE(runner.ResolveProgram("netsh").has_value());
    for (const char* name : {"", "zum7700-no-such-program", "system32\\cmd", "C:cmd", "a/cmd"})
        EXPECT_FALSE(runner.ResolveProgram(name).has_value()) << name;

    // A bare name is not searched for; an empty vector starts nothing.
    EXPECT_EQ(runner.Run({"cmd.exe", "/c", "echo", "x"}).error, ENOENT);
    EXPECT_EQ(runner.Run({}).error, EINVAL);
    const std::string missing = cmd->substr(0, cmd->rfind('\\')) + "\\zum7700-no-such.exe";
    ProcessResult result = runner.Run({missing});
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::kNotStarted);
    EXPECT_EQ(result.error, ENOENT);

    // The child sees only the few variables a system program needs, none of the server's.
    ASSERT_EQ(_putenv_s("ZUM7700_DB_PASSWORD", "secret"), 0);
    result = runner.Run({*cmd, "/c", "set"});
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::kExited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.output.find("SystemRoot="), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("ZUM7700_DB_PASSWORD"), std::string::npos) << result.output;

    result = runner.Run({*cmd, "/c", "exit", "7"});
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::kExited);
    EXPECT_EQ(result.exit_code, 7);
}

// Started by the time-out test below: it runs until it is ended.
TEST(WindowsProcessRunnerChild, DISABLED_RunsUntilEnded) {
    std::this_thread::sleep_for(std::chrono::minutes(5));
}

TEST(WindowsProcessRunner, AProgramStillRunningAtTheTimeOutIsEndedAndReportedSo) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    SystemProcessRunner runner(200);
    const ProcessResult result =
        runner.Run({Utf8FromWide(std::wstring(self, n)), "--gtest_also_run_disabled_tests",
                    "--gtest_filter=WindowsProcessRunnerChild.DISABLED_RunsUntilEnded"});
    EXPECT_EQ(result.outcome, ProcessResult::Outcome::kTimedOut) << result.output;
}

TEST(WindowsSystem, ClockAndProcessors) {
    const UtcClockReading now = ReadUtcClock();
    EXPECT_GE(now.year, 2024);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_LE(now.day_of_week, 6);
    EXPECT_LT(now.milliseconds, 1000);
    EXPECT_GE(ProcessorCount(), 1);
}

}  // namespace
}  // namespace zum::platform
