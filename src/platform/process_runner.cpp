// POSIX process runner: posix_spawnp with an argument vector, a pipe for the output, waitpid.
#include "platform/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace zum::platform {
namespace {

constexpr size_t kMaxOutputBytes = 64 * 1024;

// Reads `fd` to its end into `output`, keeping at most kMaxOutputBytes.
void CollectOutput(int fd, std::string& output) {
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            const size_t room = kMaxOutputBytes - std::min(output.size(), kMaxOutputBytes);
            output.append(chunk, std::min(static_cast<size_t>(n), room));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return;  // end of file (every writer has gone) or an error
    }
}

}  // namespace

ProcessResult SystemProcessRunner::Run(const std::vector<std::string>& argv) {
    ProcessResult result;
    if (argv.empty() || argv[0].empty()) {
        result.error = EINVAL;
        return result;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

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
    pid_t pid = -1;
    // posix_spawnp reports a program that cannot be executed as its result.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        result.error = spawned;
        return result;
    }
    CollectOutput(out[0], result.output);
    close(out[0]);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.error = errno;
            return result;
        }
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
