#include "sim/sim_serial_device.h"

#include <array>

namespace zum::sim {
namespace {

// How long the thread waits for bytes before it looks at the stop flag again.
constexpr uint32_t kPollMs = 20;
constexpr uint32_t kSendTimeoutMs = 1000;

}  // namespace

SimSerialDevice::~SimSerialDevice() {
    StopThread();
}

int SimSerialDevice::Start() {
    const int error = terminal_.Open();
    if (error != 0) return error;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void SimSerialDevice::Run() {
    std::array<uint8_t, 512> chunk;
    while (!stop_.load()) {
        const platform::SerialIoResult read = terminal_.ReadFarEnd(chunk, kPollMs);
        if (read.outcome == platform::SerialIoOutcome::kDone) {
            on_bytes_(std::span<const uint8_t>(chunk.data(), read.bytes));
        } else if (read.outcome == platform::SerialIoOutcome::kFailed) {
            return;  // the terminal has gone
        }
    }
}

bool SimSerialDevice::Send(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(SendMutex);
    return terminal_.WriteFarEnd(bytes, kSendTimeoutMs).outcome == platform::SerialIoOutcome::kDone;
}

int SimSerialDevice::PortLineSettings(platform::SerialLineSettings& settings) const {
    return terminal_.ReadPortLineSettings(settings);
}

void SimSerialDevice::HangUp() {
    StopThread();
    std::lock_guard<std::mutex> lock(SendMutex);
    terminal_.HangUp();
}

void SimSerialDevice::StopThread() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace zum::sim
