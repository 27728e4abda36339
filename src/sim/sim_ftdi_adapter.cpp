#include "sim/sim_ftdi_adapter.h"

#include <algorithm>
#include <cstring>

#include "sim/capped_log.h"

namespace zum::sim {
namespace {

using hardware::FtHandle;
using hardware::FtStatus;
using hardware::kFtBitModeCbusBitBang;
using hardware::kFtBitModeMpsse;
using hardware::kFtDeviceNotFound;
using hardware::kFtDeviceNotOpened;
using hardware::kFtInvalidHandle;
using hardware::kFtInvalidParameter;
using hardware::kFtIoError;
using hardware::kFtListByIndex;
using hardware::kFtListNumberOnly;
using hardware::kFtOk;
using hardware::kFtOpenByDescription;
using hardware::kFtOpenBySerialNumber;

constexpr size_t kMaxRecordedCalls = 20000;
constexpr size_t kMaxRecordedCallBytes = 4096;  // of one write or read
constexpr size_t kReceiveQueueBytes = 65536;    // answers beyond this are lost
constexpr size_t kListTextBytes = 64;           // FT_ListDevices' text buffer
constexpr const char* kDeviceDescription = "ZUM7700 FRONT END";

}  // namespace

FtStatus SimFtdiAdapter::ListDevices(void* arg1, void* arg2, uint32_t flags) {
    SimFtdiCall call{.function = FtFunction::kListDevices, .args = {flags}};
    if (Injected(call.function)) return Finish(std::move(call), kFtIoError);
    if (flags == kFtListNumberOnly) {
        if (arg1 == nullptr) return Finish(std::move(call), kFtInvalidParameter);
        *static_cast<uint32_t*>(arg1) = static_cast<uint32_t>(serials_.size());
        return Finish(std::move(call), kFtOk);
    }
    const uint32_t what = flags & ~kFtListByIndex;
    if ((flags & kFtListByIndex) == 0 ||
        (what != kFtOpenBySerialNumber && what != kFtOpenByDescription)) {
        return Finish(std::move(call), kFtInvalidParameter);
    }
    const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1));
    call.args[1] = index;
    if (arg2 == nullptr) return Finish(std::move(call), kFtInvalidParameter);
    if (index >= serials_.size()) return Finish(std::move(call), kFtDeviceNotFound);
    const std::string text =
        what == kFtOpenBySerialNumber ? serials_[index] : std::string(kDeviceDescription);
    auto* out = static_cast<char*>(arg2);
    const size_t n = std::min(text.size(), kListTextBytes - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::Open(int device_index, FtHandle* handle) {
    SimFtdiCall call{.function = FtFunction::kOpen, .args = {device_index}};
    if (Injected(call.function)) return Finish(std::move(call), kFtIoError);
    if (handle == nullptr) return Finish(std::move(call), kFtInvalidParameter);
    if (device_index < 0 || static_cast<size_t>(device_index) >= serials_.size()) {
        return Finish(std::move(call), kFtDeviceNotFound);
    }
    if (opened_index_ >= 0) return Finish(std::move(call), kFtDeviceNotOpened);
    opened_index_ = device_index;
    *handle = Handle();
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::ResetDevice(FtHandle handle) {
    SimFtdiCall call{.function = FtFunction::kResetDevice};
    if (const auto refused = Refuse(call.function, handle)) {
        return Finish(std::move(call), *refused);
    }
    // Answers already queued stay until they are read.
    ++port_.resets;
    engine_.Reset();
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) {
    SimFtdiCall call{.function = FtFunction::kGetQueueStatus};
    if (const auto refused = Refuse(call.function, handle, rx_bytes == nullptr)) {
        return Finish(std::move(call), *refused);
    }
    if (polls_until_visible_ > 0) {
        --polls_until_visible_;
        *rx_bytes = 0;
    } else {
        *rx_bytes = static_cast<uint32_t>(rx_.size());
    }
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                              uint32_t* bytes_read) {
    SimFtdiCall call{.function = FtFunction::kRead, .args = {bytes_to_read}};
    const bool bad = bytes_read == nullptr || (buffer == nullptr && bytes_to_read > 0);
    if (const auto refused = Refuse(call.function, handle, bad)) {
        return Finish(std::move(call), *refused);
    }
    // No waiting: what has arrived is returned (the link reads what the queue reported).
    const size_t n = polls_until_visible_ > 0 ? 0 : std::min<size_t>(bytes_to_read, rx_.size());
    auto* out = static_cast<uint8_t*>(buffer);
    std::copy_n(rx_.begin(), n, out);
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(n));
    *bytes_read = static_cast<uint32_t>(n);
    call.bytes.assign(out, out + std::min(n, kMaxRecordedCallBytes));
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                               uint32_t* bytes_written) {
    SimFtdiCall call{.function = FtFunction::kWrite, .args = {bytes_to_write}};
    const bool bad = bytes_written == nullptr || (buffer == nullptr && bytes_to_write > 0);
    if (const auto refused = Refuse(call.function, handle, bad)) {
        return Finish(std::move(call), *refused);
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    call.bytes.assign(bytes, bytes + std::min<size_t>(bytes_to_write, kMaxRecordedCallBytes));
    const uint32_t taken =
        faults_.short_writes && bytes_to_write > 0 ? bytes_to_write - 1 : bytes_to_write;
    if (port_.bit_mode == kFtBitModeMpsse) QueueAnswers(engine_.Feed(bytes, taken));
    *bytes_written = taken;
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::SetUsbParameters(FtHandle handle, uint32_t in_bytes, uint32_t out_bytes) {
    SimFtdiCall call{.function = FtFunction::kSetUsbParameters, .args = {in_bytes, out_bytes}};
    // The receive transfer size must be a multiple of 64 from 64 to 64 KiB; the send size is
    // taken as it is (the device does not use it).
    const bool bad = in_bytes < 64 || in_bytes > 65536 || in_bytes % 64 != 0;
    if (const auto refused = Refuse(call.function, handle, bad)) {
        return Finish(std::move(call), *refused);
    }
    port_.usb_in_transfer_bytes = in_bytes;
    port_.usb_out_transfer_bytes = out_bytes;
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                  uint8_t error_char, uint8_t error_enable) {
    SimFtdiCall call{.function = FtFunction::kSetChars,
                     .args = {event_char, event_enable, error_char, error_enable}};
    if (const auto refused = Refuse(call.function, handle)) {
        return Finish(std::move(call), *refused);
    }
    port_.chars = {event_char, event_enable, error_char, error_enable};
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                                     uint32_t write_timeout_ms) {
    SimFtdiCall call{.function = FtFunction::kSetTimeouts,
                     .args = {read_timeout_ms, write_timeout_ms}};
    if (const auto refused = Refuse(call.function, handle)) {
        return Finish(std::move(call), *refused);
    }
    port_.read_timeout_ms = read_timeout_ms;
    port_.write_timeout_ms = write_timeout_ms;
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::SetLatencyTimer(FtHandle handle, uint8_t latency_ms) {
    SimFtdiCall call{.function = FtFunction::kSetLatencyTimer, .args = {latency_ms}};
    if (const auto refused = Refuse(call.function, handle, latency_ms < 2)) {
        return Finish(std::move(call), *refused);
    }
    port_.latency_ms = latency_ms;
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
    SimFtdiCall call{.function = FtFunction::kSetBitMode, .args = {mask, mode}};
    if (const auto refused = Refuse(call.function, handle)) {
        return Finish(std::move(call), *refused);
    }
    port_.bit_mode = mode;
    port_.bit_mask = mask;
    // Any mode but MPSSE gives the data bus back to its serial-port functions, which
    // releases the pins the engine drove.
    if (mode == kFtBitModeMpsse) {
        engine_.Enter();
    } else {
        engine_.Leave();
    }
    if (mode == kFtBitModeCbusBitBang) {
        cbus_.DriveCbus(static_cast<uint8_t>(mask >> 4), static_cast<uint8_t>(mask & 0x0F));
    }
    return Finish(std::move(call), kFtOk);
}

FtStatus SimFtdiAdapter::GetBitMode(FtHandle handle, uint8_t* pins) {
    SimFtdiCall call{.function = FtFunction::kGetBitMode};
    if (const auto refused = Refuse(call.function, handle, pins == nullptr)) {
        return Finish(std::move(call), *refused);
    }
    *pins = port_.bit_mode == kFtBitModeCbusBitBang ? cbus_.CbusLevels() : engine_.PinLevels();
    call.bytes = {*pins};
    return Finish(std::move(call), kFtOk);
}

bool SimFtdiAdapter::Injected(FtFunction function) {
    int& remaining = faults_.failing_calls[static_cast<size_t>(function)];
    if (remaining == 0) return false;
    if (remaining > 0) --remaining;
    return true;
}

// The status a call on a handle fails with before it does anything, if it fails.
std::optional<FtStatus> SimFtdiAdapter::Refuse(FtFunction function, FtHandle handle,
                                               bool bad_parameter) {
    if (Injected(function)) return kFtIoError;
    if (opened_index_ < 0 || handle != Handle()) return kFtInvalidHandle;
    if (bad_parameter) return kFtInvalidParameter;
    return std::nullopt;
}

FtStatus SimFtdiAdapter::Finish(SimFtdiCall call, FtStatus status) {
    call.status = status;
    ++call_counts_[static_cast<size_t>(call.function)];
    PushCapped(calls_, std::move(call), kMaxRecordedCalls);
    return status;
}

void SimFtdiAdapter::QueueAnswers(const std::vector<uint8_t>& answers) {
    if (answers.empty()) return;
    for (const uint8_t b : answers) {
        if (rx_.size() < kReceiveQueueBytes) rx_.push_back(b);
    }
    polls_until_visible_ = std::max(faults_.reply_delay_polls, 0);
}

}  // namespace zum::sim
