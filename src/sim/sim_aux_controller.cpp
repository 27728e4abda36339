#include "sim/sim_aux_controller.h"

#include <algorithm>

namespace zum::sim {

SimAuxController::SimAuxController()
    : device_([this](std::span<const uint8_t> bytes) { OnBytes(bytes); }) {}

int SimAuxController::Start() {
    return device_.Start();
}

void SimAuxController::OnBytes(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(RecordMutex);
    bytes_received_ += bytes.size();
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    size_t at = 0;
    for (;;) {
        const hardware::AuxFrameView frame =
            hardware::DecodeFrameToController(std::span<const uint8_t>(pending_).subspan(at));
        if (frame.status == hardware::AuxDecodeStatus::kNeedMore) break;
        if (frame.status == hardware::AuxDecodeStatus::kInvalid) {
            ++skipped_bytes_;
        } else {
            frames_.push_back({frame.type, {frame.payload.begin(), frame.payload.end()}});
        }
        at += frame.consumed;
    }
    // What is left is the start of one frame: never more than a frame type 5 can be long.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
    received_.notify_all();
}

std::vector<SimAuxFrame> SimAuxController::Frames() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return frames_;
}

std::optional<SimAuxFrame> SimAuxController::LastFrame(uint8_t type) const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
        if (it->type == type) return *it;
    }
    return std::nullopt;
}

size_t SimAuxController::SkippedBytes() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return skipped_bytes_;
}

void SimAuxController::ClearFrames() {
    std::lock_guard<std::mutex> lock(RecordMutex);
    frames_.clear();
    skipped_bytes_ = 0;
}

bool SimAuxController::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(RecordMutex);
    return received_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

bool SimAuxController::WaitForBytes(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(RecordMutex);
    return received_.wait_for(lock, timeout, [&] { return bytes_received_ >= count; });
}

bool SimAuxController::SendNetworkSettings(
    std::span<const uint8_t, hardware::kNetworkRecordBytes> record) {
    uint8_t frame[1 + hardware::kNetworkRecordBytes] = {hardware::kAuxFrameApplyNetwork};
    std::copy(record.begin(), record.end(), frame + 1);
    return device_.Send(frame);
}

bool SimAuxController::SendNetworkQuery() {
    const uint8_t frame[1] = {hardware::kAuxFrameNetworkQuery};
    return device_.Send(frame);
}

bool SimAuxController::SendBytes(std::span<const uint8_t> bytes) {
    return device_.Send(bytes);
}

}  // namespace zum::sim
