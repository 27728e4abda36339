// The system's process runner with real programs, and the recorder tests put in its place.
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace zum::platform {
namespace {

using Outcome = ProcessResult::Outcome;

TEST(SystemProcessRunnerTest, ExitStatusOfRealPrograms) {
    SystemProcessRunner runner;
    ProcessResult result = runner.Run({"/bin/true"});
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.exit_code, 0);

    result = runner.Run({"/bin/false"});
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.exit_code, 1);

    result = runner.Run({"true"});  // found on PATH
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.exit_code, 0);
}

TEST(SystemProcessRunnerTest, MissingProgramIsNotStarted) {
    SystemProcessRunner runner;
    ProcessResult result = runner.Run({"/nonexistent/zum7700-no-such-program", "x"});
    EXPECT_EQ(result.outcome, Outcome::kNotStarted);
    EXPECT_EQ(result.error, ENOENT);

    result = runner.Run({"zum7700-no-such-program"});
    EXPECT_EQ(result.outcome, Outcome::kNotStarted);
    EXPECT_EQ(result.error, ENOENT);

    result = runner.Run({});
    EXPECT_EQ(result.outcome, Outcome::kNotStarted);
    EXPECT_EQ(result.error, EINVAL);
}

// Each argument reaches the program as one word, shell syntax and all: no shell runs.
TEST(SystemProcessRunnerTest, ArgumentsPassUnchangedWithoutAShell) {
    SystemProcessRunner runner;
    const ProcessResult result =
        runner.Run({"/bin/echo", "a;b", "$HOME", "x y", "`true`", "1>/dev/null"});
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.output, "a;b $HOME x y `true` 1>/dev/null\n");
}

TEST(SystemProcessRunnerTest, CollectsErrorOutputAndSignals) {
    SystemProcessRunner runner;
    ProcessResult result = runner.Run({"/bin/ls", "/nonexistent/zum7700-none"});
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_NE(result.output.find("zum7700-none"), std::string::npos);

    result = runner.Run({"/bin/sh", "-c", "kill -KILL $$"});
    EXPECT_EQ(result.outcome, Outcome::kSignalled);
    EXPECT_EQ(result.signal_number, SIGKILL);
}

}  // namespace
}  // namespace zum::platform
