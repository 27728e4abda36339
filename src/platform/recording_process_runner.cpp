// The recording process runner of the tests (see process_runner.h), the same on every system.
#include "platform/process_runner.h"

namespace zum::platform {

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
