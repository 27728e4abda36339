#include "zumctl_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

extern char** environ;

namespace zum::client::e2e {
namespace {

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A file holding `input`, removed with the object: the child's standard input. A file, not
// a pipe, so that no write can block on, or be broken by, a child that does not read.
class InputFile {
  public:
    explicit InputFile(const std::string& input) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zumctl-input-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) return;
        size_t written = 0;
        while (written < input.size()) {
            const ssize_t n = ::write(fd, input.data() + written, input.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        if (written == input.size())
            path_ = pattern;
        else
            ::unlink(pattern.c_str());
    }
    ~InputFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    const std::string& Path() const { return path_; }  // empty when it could not be written

  private:
    std::string path_;
};

// Runs the program with standard input from `input_path`.
ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
               const std::string& input_path, std::chrono::milliseconds timeout) {
    ProgramRun run;
    int out_pipe[2];
    int err_pipe[2];
    if (input_path.empty() || ::pipe2(out_pipe, O_CLOEXEC) != 0) return run;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_streams = spawned == 0 ? 2 : 0;
    while (open_streams > 0 && RemainingMs(deadline) > 0) {
        if (::poll(fds, 2, RemainingMs(deadline)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;  // end of this stream
                --open_streams;
            }
        }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (spawned != 0) return run;

    if (open_streams > 0) ::kill(pid, SIGKILL);  // still writing at the deadline
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.finished = open_streams == 0;
    if (run.finished && WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
    return run;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout) {
    return Run(program, args, "/dev/null", timeout);
}

ProgramRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, std::chrono::milliseconds timeout) {
    const InputFile file(input);
    return Run(program, args, file.Path(), timeout);
}

}  // namespace zum::client::e2e
