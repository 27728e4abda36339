// Runs a built program as a child process for end-to-end tests: standard input and output
// through pipes, signals, the exit status. The child runs in a working directory of its own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zum::testing {

// The settings a server under test runs with where it measures: the simulated digitiser
// unpaced (the next block when the callback returns). A paced digitiser runs on the wall
// clock, and a build or a machine that cannot keep up with the stream in real time (a
// sanitizer build, a loaded test machine) overflows its FIFO and repeats the measurement for
// good, which is right for the instrument and wrong for a test of something else.
inline void WriteUnpacedSettings(const std::filesystem::path& dir) {
    std::ofstream(dir / "zum7700.toml") << "[sim]\npaced = false\n";
}

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& working_dir,
                 const std::vector<std::string>& extra_env = {}) {
        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            dup2(out_pipe[1], 2);
            close(in_pipe[1]);
            close(out_pipe[0]);
            if (chdir(working_dir.c_str()) != 0) _exit(126);
            for (const auto& e : extra_env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in_pipe[0]);
        close(out_pipe[1]);
        stdin_fd_ = in_pipe[1];
        stdout_fd_ = out_pipe[0];
    }

    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (stdin_fd_ >= 0) close(stdin_fd_);
        if (stdout_fd_ >= 0) close(stdout_fd_);
    }

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Reads output until it contains `text` (from the start), the child ends its output, or
    // the time-out passes.
    bool WaitForOutput(const std::string& text, std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) break;
        }
        return output_.find(text) != std::string::npos;
    }

    void WriteInput(const std::string& text) {
        [[maybe_unused]] auto n = write(stdin_fd_, text.data(), text.size());
    }
    void Signal(int signal_number) { kill(pid_, signal_number); }

    // Waits for the child to end; its wait status, or -1 after the time-out.
    int WaitForExit(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (ReadSome(0)) {
                }
                return status;
            }
            ReadSome(20);
        }
        return -1;
    }

    bool Running() {
        int status = 0;
        return !exited_ && waitpid(pid_, &status, WNOHANG) == 0;
    }

    const std::string& Output() const { return output_; }

private:
    // Reads what is available within `timeout_ms`; false at end of output or time-out.
    bool ReadSome(int timeout_ms) {
        pollfd fd{stdout_fd_, POLLIN, 0};
        if (poll(&fd, 1, timeout_ms) <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(stdout_fd_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

// A fresh temporary working directory, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zum7700-e2e-XXXXXX").string();
        path_ = mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : "";
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zum::testing
