// Running a system command and waiting for it to end (the network configuration).
//
// The program is started directly with its argument vector, never through a shell, so no
// address octet or adapter name can be read as shell syntax. Its path is absolute: a name is
// resolved once (ResolveProgram, at start-up) in the system's own program directories, never
// through the PATH of the moment. The child gets a minimal environment of its own (a fixed
// PATH and LANG=C), nothing of the server's: no database password or other setting passed in
// the environment reaches it. The caller waits until the program has ended, at most the
// runner's time-out; a program still running then is ended (with every process it started)
// and reported as timed out. Its standard output and error are collected and handed back, so
// that whatever it says reaches the console through the caller rather than past it. Tests
// put a RecordingProcessRunner in place of the system's runner. Callers: the network
// configuration, on the main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zum::platform {

struct ProcessResult {
    enum class Outcome {
        kExited,      // the program ran and ended: exit_code holds its exit status
        kSignalled,   // the program was ended by a signal: signal_number holds it
        kNotStarted,  // the program could not be started (not found, no permission): error
        kTimedOut,    // still running at the time-out: it was ended
    };
    Outcome outcome = Outcome::kNotStarted;
    int exit_code = 0;
    int signal_number = 0;
    int error = 0;       // kNotStarted: the system's error number
    std::string output;  // what the program wrote to standard output and error, in order
};

// Where system programs are looked for, in this order; also the PATH the child gets. On
// Windows they are looked for in the system directory alone, which is how it is named here
// for the console.
#ifdef _WIN32
inline constexpr const char* kSystemProgramPath = "the system directory";
#else
inline constexpr const char* kSystemProgramPath = "/usr/sbin:/usr/bin:/sbin:/bin";
#endif

class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;
    // The absolute path of program `name` (a name without '/'), or nothing when there is
    // none. Called once, when the caller is made.
    virtual std::optional<std::string> ResolveProgram(std::string_view name) const = 0;
    // Runs argv[0], an absolute path, with the arguments argv[1..] and waits until it has
    // ended or timed out. An empty argv does not start anything (EINVAL), nor does a
    // program without an absolute path (ENOENT: nothing is searched for).
    virtual ProcessResult Run(const std::vector<std::string>& argv) = 0;
};

// The system's runner: the program's standard input is the null device; standard output and
// error are collected (the first 64 KiB; any more is read and dropped); its environment is
// PATH=kSystemProgramPath and LANG=C only; after `timeout_ms` the program and every process
// it started (its process group) are killed.
class SystemProcessRunner final : public ProcessRunner {
  public:
    static constexpr uint32_t kDefaultTimeoutMs = 10000;
    explicit SystemProcessRunner(uint32_t timeout_ms = kDefaultTimeoutMs)
        : timeout_ms_(timeout_ms) {}
    // The first executable regular file `name` in the directories of kSystemProgramPath.
    std::optional<std::string> ResolveProgram(std::string_view name) const override;
    ProcessResult Run(const std::vector<std::string>& argv) override;
    uint32_t TimeoutMs() const { return timeout_ms_; }

  private:
    uint32_t timeout_ms_;
};

// Records every argument vector and returns a set result without starting anything
// (tests). A name resolves to itself, or to nothing after SetProgramsFound(false).
// Thread-safe.
class RecordingProcessRunner final : public ProcessRunner {
  public:
    std::optional<std::string> ResolveProgram(std::string_view name) const override;
    void SetProgramsFound(bool found);
    ProcessResult Run(const std::vector<std::string>& argv) override;
    // The result every later Run returns (default: exited with status 0).
    void SetResult(ProcessResult result);
    // The argument vectors run so far, oldest first.
    std::vector<std::vector<std::string>> Runs() const;

  private:
    mutable std::mutex RecordMutex;  // guards runs_, result_ and programs_found_
    std::vector<std::vector<std::string>> runs_;
    ProcessResult result_{ProcessResult::Outcome::kExited, 0, 0, 0, {}};
    bool programs_found_ = true;
};

}  // namespace zum::platform
