// Runs the built zumctl as a process to its end, for the end-to-end tests: its exit status,
// and its standard output and standard error apart, since zumctl's failures must be one line
// on standard error with nothing on standard output.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zum::client::e2e {

struct ProgramRun {
    bool finished = false;  // false: it did not end within the time-out and was killed
    int exit_status = -1;   // the exit status when it ended normally, -1 otherwise
    std::string out;
    std::string err;
};

// Starts `program` with `args` (standard input from /dev/null), collects both output streams
// until it ends, and waits for it at most `timeout`.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds timeout);

// The same with `input` as the whole of its standard input.
ProgramRun RunProgramWithInput(const std::string& program, const std::vector<std::string>& args,
                               const std::string& input, std::chrono::milliseconds timeout);

}  // namespace zum::client::e2e
