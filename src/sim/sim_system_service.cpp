#include "sim/sim_system_service.h"

#include <array>
#include <cstdio>

namespace zum::sim {
namespace {

constexpr uint32_t kAcceptPollMs = 20;        // how often the thread looks at the stop flag
constexpr uint32_t kRequestTimeoutMs = 2000;  // a caller that says nothing is dropped
constexpr uint32_t kZeroGraceMs = 200;        // wait for the zero after a question's line end
constexpr uint32_t kWriteTimeoutMs = 2000;
constexpr uint32_t kCloseWaitMs = 1000;  // the caller closes once it has read the answer
constexpr size_t kMaxRequestBytes = 256;
constexpr size_t kMaxAnswerBytes = 9999;  // what a 4-character length can announce

// The answer to a question: the configured text, or nothing for a question not known.
std::string AnswerText(const std::string& question, const SimSystemServiceConfig& config) {
    if (question == "GETPARAMETERS\n") return config.system_values;
    if (question == "GETNETWORK\n") return config.network;
    return {};
}

}  // namespace

SimSystemService::SimSystemService(SimSystemServiceConfig config) : config_(std::move(config)) {}

SimSystemService::~SimSystemService() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

int SimSystemService::Start(const std::string& path) {
    return StartThread(listener_.Listen(path));
}

int SimSystemService::StartInPrivateDirectory() {
    return StartThread(listener_.ListenInPrivateDirectory(kSystemServicePipeName));
}

int SimSystemService::StartThread(int listen_error) {
    if (listen_error != 0) return listen_error;
    {
        std::lock_guard<std::mutex> lock(ServiceMutex);
        path_ = listener_.path();
    }
    thread_ = std::thread([this] { Run(); });
    return 0;
}

std::string SimSystemService::path() const {
    std::lock_guard<std::mutex> lock(ServiceMutex);
    return path_;
}

void SimSystemService::Configure(SimSystemServiceConfig config) {
    std::lock_guard<std::mutex> lock(ServiceMutex);
    config_ = std::move(config);
}

std::vector<std::string> SimSystemService::Requests() const {
    std::lock_guard<std::mutex> lock(ServiceMutex);
    return requests_;
}

bool SimSystemService::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(ServiceMutex);
    return served_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void SimSystemService::Run() {
    while (!stop_.load()) {
        platform::PipeAcceptResult accepted = listener_.Accept(kAcceptPollMs);
        if (accepted.outcome == platform::PipeAcceptOutcome::kAccepted) {
            Serve(accepted.connection);
        } else if (accepted.outcome == platform::PipeAcceptOutcome::kFailed) {
            break;
        }
    }
    listener_.Close();
}

void SimSystemService::Serve(platform::LocalPipe& caller) {
    // The question: bytes up to and including its zero. A caller that ends its line but
    // sends no zero gets its answer a moment later all the same.
    std::string request;
    bool complete = false;
    uint32_t wait_ms = kRequestTimeoutMs;
    while (!complete && request.size() < kMaxRequestBytes) {
        std::array<uint8_t, kMaxRequestBytes> chunk;
        const platform::PipeIoResult read = caller.ReadSome(
            std::span<uint8_t>(chunk.data(), kMaxRequestBytes - request.size()), wait_ms);
        if (read.outcome != platform::PipeIoOutcome::kDone) {
            complete =
                read.outcome == platform::PipeIoOutcome::kTimedOut && wait_ms == kZeroGraceMs;
            break;
        }
        for (size_t i = 0; i < read.bytes && !complete; ++i) {
            request.push_back(static_cast<char>(chunk[i]));
            complete = chunk[i] == 0;
        }
        if (!request.empty() && request.back() == '\n') wait_ms = kZeroGraceMs;
    }
    if (!complete) return;  // no question: the caller is dropped

    std::string answer;
    bool answering = false;
    {
        std::lock_guard<std::mutex> lock(ServiceMutex);
        answering = config_.answer;
        const std::string question = request.substr(0, request.find('\0'));
        std::string text = AnswerText(question, config_);
        if (text.size() > kMaxAnswerBytes) text.resize(kMaxAnswerBytes);
        if (config_.length_field) {
            answer = config_.length_field->substr(0, 4);
            answer.resize(4, ' ');
        } else {
            char length[8];
            std::snprintf(length, sizeof length, "%4zu", text.size());
            answer = length;
        }
        answer += text;
        // Logged before the answer goes out: a caller that has its answer finds its question
        // in Requests().
        requests_.push_back(request);
    }
    served_.notify_all();
    if (answering) {
        caller.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(answer.data()),
                                              answer.size()),
                     kWriteTimeoutMs);
    }

    // The caller closes once it has read what it wanted; closing first could take an answer
    // it has not read yet with it. A caller that does not close is not waited for long;
    // without an answer the connection is held until the caller gives up (a hung service).
    std::array<uint8_t, 64> rest;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
    while (!stop_.load() && (!answering || std::chrono::steady_clock::now() < end)) {
        const platform::PipeIoResult read = caller.ReadSome(rest, kAcceptPollMs);
        if (read.outcome == platform::PipeIoOutcome::kClosed ||
            read.outcome == platform::PipeIoOutcome::kFailed) {
            break;
        }
    }
}

}  // namespace zum::sim
