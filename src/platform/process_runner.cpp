// POSIX process runner: posix_spawn of an absolute path in a process group of its own, with
// a fixed environment, a pipe for the output read under a deadline, then waitpid.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zum::platform {
namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Reads `fd` to its end into `output`, keeping at most kMaxOutputBytes, until `deadline`.
// False when the deadline came first.
bool CollectOutput(int fd, std::string& output, Clock::time_point deadline) {
    char chunk[4096];
    for (;;) {
        const auto left_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left_ms <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left_ms, 1000)));
        if (ready < 0 && errno != EINTR) return true;
        if (ready <= 0) continue;
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            const size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
            output.append(chunk, std::min(static_cast<size_t>(n), room));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return true;  // end of file (every writer has gone) or an error
    }
}

// Waits for `pid`, at most until `deadline` (then false, the child still there).
bool WaitUntil(pid_t pid, int& status, Clock::time_point deadline) {
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) {
            status = 0;
            return true;  // nothing left to wait for
        }
        if (Clock::now() >= deadline) return false;
        usleep(10000);
    }
}

}  // namespace

std::optional<std::string> SystemProcessRunner::ResolveProgram(std::string_view name) const {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const std::string_view dirs = kSystemProgramPath;
    size_t begin = 0;
    while (begin <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', begin), dirs.size());
        const std::string candidate =
            std::string(dirs.substr(begin, colon - begin)) + "/" + std::string(name);
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = colon + 1;
    }
    return std::nullopt;
}

ProcessResult SystemProcessRunner::Run(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }
    // Only an absolute path runs: no search through whatever PATH the server has now.
    if (argv[0].front() != '/') {
        result.error = ENOENT;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // The child's whole environment: nothing of the server's (no database password).
    std::string path_variable = std::string("PATH=") + kSystemProgramPath;
    std::string lang_variable = "LANG=C";
    char* environment[] = {path_variable.data(), lang_variable.data(), nullptr};

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        result.error = errno;
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    // A process group of its own: a time-out ends everything the program started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    // posix_spawn reports a program that cannot be executed as its result.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        result.error = spawned;
        return result;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
    const bool output_ended = CollectOutput(out[0], result.output, deadline);
    close(out[0]);

    int status = 0;
    if (!output_ended || !WaitUntil(pid, status, deadline)) {
        kill(-pid, SIGKILL);
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result.outcome = ProcessResult::Outcome::kTimedOut;
        return result;
    }
    if (WIFEXITED(status)) {
        result.outcome = ProcessResult::Outcome::kExited;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.outcome = ProcessResult::Outcome::kSignalled;
        result.signal_number = WTERMSIG(status);
    }
    return result;
}

}  // namespace zum::platform
