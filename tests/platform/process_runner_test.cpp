// The system's process runner with real programs, and the recorder tests put in its place.
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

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

    // A bare name is not searched for at run time; it is resolved once, beforehand.
    result = runner.Run({"true"});
    EXPECT_EQ(result.outcome, Outcome::kNotStarted);
    EXPECT_EQ(result.error, ENOENT);
    const std::optional<std::string> path = runner.ResolveProgram("true");
    ASSERT_TRUE(path.has_value());
    result = runner.Run({*path});
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.exit_code, 0);
}

// Names resolve in the system's program directories only, to an absolute path.
TEST(SystemProcessRunnerTest, ResolvesNamesInTheSystemDirectories) {
    SystemProcessRunner runner;
    const std::optional<std::string> sh = runner.ResolveProgram("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_EQ(sh->front(), '/');
    EXPECT_TRUE(sh->ends_with("/sh"));
    for (const char* name : {"zum7700-no-such-program", "bin/sh", "/bin/sh", ""}) {
        EXPECT_FALSE(runner.ResolveProgram(name).has_value()) << name;
    }
}

// The child sees a fixed PATH and LANG=C and nothing of the server's environment, the
// database password included.
TEST(SystemProcessRunnerTest, ChildGetsAMinimalEnvironment) {
    ASSERT_EQ(setenv("ZUM7700_DB_PASSWORD", "not-for-children", 1), 0);
    SystemProcessRunner runner;
    const std::optional<std::string> env = runner.ResolveProgram("env");
    ASSERT_TRUE(env.has_value());
    const ProcessResult result = runner.Run({*env});
    unsetenv("ZUM7700_DB_PASSWORD");
    EXPECT_EQ(result.outcome, Outcome::kExited);
    EXPECT_EQ(result.output, std::string("PATH=") + kSystemProgramPath + "\nLANG=C\n");
}

// A program still running at the time-out is ended, with what it started in the background
// (which would otherwise keep the output open), and reported as timed out.
TEST(SystemProcessRunnerTest, TimeOutEndsTheProgram) {
    SystemProcessRunner runner(200);
    for (const char* script :
         {"exec sleep 60", "sleep 60 & sleep 60", "exec 1>&- 2>&-; sleep 60"}) {
        SCOPED_TRACE(script);
        const ProcessResult result = runner.Run({"/bin/sh", "-c", script});
        EXPECT_EQ(result.outcome, Outcome::kTimedOut);
    }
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
