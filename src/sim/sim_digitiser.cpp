#include "sim/sim_digitiser.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace zum::sim {
namespace {

using hardware::kExtIoBeforeOpen;
using hardware::kExtIoGain;
using hardware::kExtIoSwapIq;

// A recorded input larger than this is a garbage length, not a packet: only this much is
// copied.
constexpr int32_t kMaxRecordedBytes = 65536;

// Copies `text` into a field of `field_bytes`, zero-padded and cut to fit (no terminator
// when the text fills the field).
void FillText(char* field, size_t field_bytes, const std::string& text) {
    std::memset(field, 0, field_bytes);
    std::copy_n(text.begin(), std::min(text.size(), field_bytes), field);
}

std::vector<uint8_t> InputBytes(int code, const void* buffer, int32_t length_in) {
    if (buffer == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(buffer);
    // These codes hand over one byte while saying a length of 0.
    if (code == kExtIoBeforeOpen || code == kExtIoSwapIq || code == kExtIoGain) return {p[0]};
    const int32_t n = std::clamp(length_in, int32_t{0}, kMaxRecordedBytes);
    return {p, p + n};
}

}  // namespace

bool SimDigitiser::InitHW(char* name, char* model, int* format) {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kInitHW});
    if (faults_.init_fails) return false;
    if (name != nullptr) FillText(name, kInitTextBytes, identity_.name);
    if (model != nullptr) FillText(model, kInitTextBytes, identity_.model);
    if (format != nullptr) *format = faults_.format;
    return true;
}

void SimDigitiser::SetCallbackTesk(hardware::SampleBlockSink* sink) {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kSetCallbackTesk});
    sink_ = sink;
}

bool SimDigitiser::OpenHW() {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kOpenHW});
    return !faults_.open_error.has_value();
}

int SimDigitiser::StartHW(long frequency) {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kStartHW, .frequency = frequency});
    return hardware::kSamplesPerBlock;
}

void SimDigitiser::StopHW() {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kStopHW});
}

void SimDigitiser::CloseHW() {
    std::lock_guard state_lock(SimStateMutex);
    Record({.entry = SimDigitiserCall::Entry::kCloseHW});
    ++close_count_;
    close_called_.notify_all();
}

uint8_t SimDigitiser::Cmd_ExtIO(int code, void* buffer, int32_t* length) {
    std::lock_guard state_lock(SimStateMutex);
    const int32_t length_in = length != nullptr ? *length : 0;
    Record({.entry = SimDigitiserCall::Entry::kCmdExtIO,
            .code = code,
            .length_in = length_in,
            .bytes = InputBytes(code, buffer, length_in)});

    auto* out = static_cast<uint8_t*>(buffer);
    const auto answer = [&](int32_t n) -> uint8_t {
        *length = n;
        return 1;
    };
    const bool can_answer = out != nullptr && length != nullptr;
    switch (code) {
        case hardware::kExtIoOpenError:
            if (!can_answer) return 0;
            StoreLeI32(out, faults_.open_error.value_or(0));
            return answer(4);
        case hardware::kExtIoSerialNumber:
            if (!can_answer) return 0;
            FillText(reinterpret_cast<char*>(out), 32, identity_.serial_number);
            return answer(32);
        case hardware::kExtIoVersion:
            if (!can_answer || faults_.version == SimDigitiserFaults::VersionAnswer::kFails)
                return 0;
            out[0] = static_cast<uint8_t>(identity_.version_major);
            out[1] = static_cast<uint8_t>(identity_.version_minor);
            if (faults_.version == SimDigitiserFaults::VersionAnswer::kThreeBytes) {
                out[2] = 0;
                return answer(3);
            }
            return answer(2);
        case hardware::kExtIoInfoText: {
            if (!can_answer) return 0;
            const size_t n = std::min<size_t>(identity_.info_text.size(), 128);
            std::memcpy(out, identity_.info_text.data(), n);
            return answer(static_cast<int32_t>(n));
        }
        case hardware::kExtIoSampleRates:
            if (!can_answer) return 0;
            StoreLeF32(out, identity_.low_sample_rate);
            StoreLeF32(out + 4, identity_.high_sample_rate);
            return answer(8);
        default:
            // Accepted and recorded; configuration packets and the rest are decoded by the
            // signal simulation.
            if (length != nullptr) *length = 0;
            return 1;
    }
}

void SimDigitiser::InjectFaults(const SimDigitiserFaults& faults) {
    std::lock_guard state_lock(SimStateMutex);
    faults_ = faults;
}

std::vector<SimDigitiserCall> SimDigitiser::Calls() const {
    std::lock_guard state_lock(SimStateMutex);
    return calls_;
}

std::vector<int> SimDigitiser::ExtIoCodes() const {
    std::lock_guard state_lock(SimStateMutex);
    std::vector<int> codes;
    for (const SimDigitiserCall& call : calls_)
        if (call.entry == SimDigitiserCall::Entry::kCmdExtIO) codes.push_back(call.code);
    return codes;
}

void SimDigitiser::ClearCalls() {
    std::lock_guard state_lock(SimStateMutex);
    calls_.clear();
}

hardware::SampleBlockSink* SimDigitiser::sink() const {
    std::lock_guard state_lock(SimStateMutex);
    return sink_;
}

int SimDigitiser::CloseCount() const {
    std::lock_guard state_lock(SimStateMutex);
    return close_count_;
}

bool SimDigitiser::WaitForCloseHW(std::chrono::milliseconds timeout) const {
    std::unique_lock state_lock(SimStateMutex);
    return close_called_.wait_for(state_lock, timeout, [this] { return close_count_ > 0; });
}

void SimDigitiser::Record(SimDigitiserCall call) {
    calls_.push_back(std::move(call));
}

}  // namespace zum::sim
