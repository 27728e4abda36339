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
    while (!stop_.load()) {
        // Waits without reading, so that bytes are only ever taken under HandleMutex: a
        // DrainWritten that finds the terminal empty then knows they have been handled.
        const platform::SerialIoResult ready = terminal_.WaitFarEndReadable(kPollMs);
        if (ready.outcome == platform::SerialIoOutcome::kFailed) return;  // the terminal has gone
        if (ready.outcome != platform::SerialIoOutcome::kDone) continue;
        const int64_t delay_ms = thread_delay_ms_.load();
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        std::lock_guard<std::mutex> handling(HandleMutex);
        if (!HandleAvailable()) return;
    }
}

bool SimSerialDevice::HandleAvailable() {
    std::array<uint8_t, 512> chunk;
    for (;;) {
        // No wait: an empty terminal reads as timed out at once.
        const platform::SerialIoResult read = terminal_.ReadFarEnd(chunk, 0);
        if (read.outcome == platform::SerialIoOutcome::kTimedOut) return true;
        if (read.outcome == platform::SerialIoOutcome::kFailed) return false;
        on_bytes_(std::span<const uint8_t>(chunk.data(), read.bytes));
    }
}

void SimSerialDevice::DrainWritten() {
    std::lock_guard<std::mutex> handling(HandleMutex);
    if (terminal_.IsOpen()) HandleAvailable();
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
    std::lock_guard<std::mutex> handling(HandleMutex);
    terminal_.HangUp();
}

void SimSerialDevice::StopThread() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace zum::sim
