// Running a system command and waiting for it to end (the network configuration).
//
// The program is started directly with its argument vector, never through a shell, so no
// address octet or adapter name can be read as shell syntax. The caller waits until the
// program has ended; its standard output and error are collected and handed back, so that
// whatever it says reaches the console through the caller rather than past it. Tests put a
// RecordingProcessRunner in place of the system's runner. Callers: the network
// configuration, on the main thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zum::platform {

struct ProcessResult {
    enum class Outcome {
        kExited,      // the program ran and ended: exit_code holds its exit status
        kSignalled,   // the program was ended by a signal: signal_number holds it
        kNotStarted,  // the program could not be started (not found, no permission): error
    };
    Outcome outcome = Outcome::kNotStarted;
    int exit_code = 0;
    int signal_number = 0;
    int error = 0;       // kNotStarted: the system's error number
    std::string output;  // what the program wrote to standard output and error, in order
};

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // Runs argv[0] (searched for on PATH when it holds no '/') with the arguments argv[1..]
    // and waits until it has ended. An empty argv does not start anything (EINVAL).
    virtual ProcessResult Run(const std::vector<std::string>& argv) = 0;
};

// The system's runner: the program's standard input is the null device; standard output and
// error are collected (the first 64 KiB; any more is read and dropped).
class SystemProcessRunner final : public ProcessRunner {
  public:
    ProcessResult Run(const std::vector<std::string>& argv) override;
};

// Records every argument vector and returns a set result without starting anything
// (tests). Thread-safe.
class RecordingProcessRunner final : public ProcessRunner {
  public:
    ProcessResult Run(const std::vector<std::string>& argv) override;
    // The result every later Run returns (default: exited with status 0).
    void SetResult(ProcessResult result);
    // The argument vectors run so far, oldest first.
    std::vector<std::vector<std::string>> Runs() const;

  private:
    mutable std::mutex RecordMutex;  // guards runs_ and result_
    std::vector<std::vector<std::string>> runs_;
    ProcessResult result_{ProcessResult::Outcome::kExited, 0, 0, 0, {}};
};

}  // namespace zum::platform
