// The recording process runner of the tests (see process_runner.h), the same on every system.
#include "platform/process_runner.h"

namespace zum::platform {

std::optional<std::string> RecordingProcessRunner::ResolveProgram(std::string_view name) const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    if (!programs_found_) return std::nullopt;
    return std::string(name);
}

void RecordingProcessRunner::SetProgramsFound(bool found) {
    std::lock_guard<std::mutex> lock(RecordMutex);
    programs_found_ = found;
}

ProcessResult RecordingProcessRunner::Run(const std::vector<std::string>& argv) {
    std::lock_guard<std::mutex> lock(RecordMutex);
    runs_.push_back(argv);
    return result_;
}

void RecordingProcessRunner::SetResult(ProcessResult result) {
    std::lock_guard<std::mutex> lock(RecordMutex);
    result_ = std::move(result);
}

std::vector<std::vector<std::string>> RecordingProcessRunner::Runs() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return runs_;
}

}  // namespace zum::platform
