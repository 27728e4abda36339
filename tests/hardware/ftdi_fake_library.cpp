// A small D2XX library for the binding tests: the twelve FT_* entry points, logging their
// arguments and answering fixed values, plus the control functions of ftdi_fake_control.h.
// Built once whole and once without FT_GetBitMode. Its state is library-global because a C
// library's is; only these tests load it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>

#include "ftdi_fake_control.h"
#include "hardware/ftdi_library.h"

extern "C" {
// Declaring the entry points ahead of their definitions ties the two together: with C linkage, a
// definition whose parameters differ from its declaration does not compile. Counts go out through
// void* because their width, 32 or 64 bits, is chosen at run time.
uint32_t ZUM_FT_API FT_ListDevices(void* arg1, void* arg2, uint32_t flags);
uint32_t ZUM_FT_API FT_Open(int device_index, void** handle);
uint32_t ZUM_FT_API FT_ResetDevice(void* handle);
uint32_t ZUM_FT_API FT_GetQueueStatus(void* handle, void* rx_bytes);
uint32_t ZUM_FT_API FT_Read(void* handle, void* buffer, uint32_t bytes_to_read, void* bytes_read);
uint32_t ZUM_FT_API FT_Write(void* handle, void* buffer, uint32_t bytes_to_write,
                             void* bytes_written);
uint32_t ZUM_FT_API FT_SetUSBParameters(void* handle, uint32_t in_transfer_bytes,
                                        uint32_t out_transfer_bytes);
uint32_t ZUM_FT_API FT_SetChars(void* handle, uint8_t event_char, uint8_t event_enable,
                                uint8_t error_char, uint8_t error_enable);
uint32_t ZUM_FT_API FT_SetTimeouts(void* handle, uint32_t read_timeout_ms,
                                   uint32_t write_timeout_ms);
uint32_t ZUM_FT_API FT_SetLatencyTimer(void* handle, uint8_t latency_ms);
uint32_t ZUM_FT_API FT_SetBitMode(void* handle, uint8_t mask, uint8_t mode);
uint32_t ZUM_FT_API FT_GetBitMode(void* handle, uint8_t* pins);
}

namespace {

// The one record behind the entry points and the control functions: calls append to the log and
// return the status, and FakeFtdiReset sets all three values together.
struct FakeLibraryState {
    std::mutex mutex;  // guards the members below
    std::string log;
    uint32_t status = 0;
    bool wide_outputs = false;
};

// A function-local static is built on first use, and C++ makes that first use safe between
// threads, so no entry point depends on the order of static initialisation.
FakeLibraryState& State() {
    static FakeLibraryState state;
    return state;
}

// The handle FT_Open hands out.
void* Handle() {
    // Only the address matters: it is non-null and stays the same while the library is loaded, so
    // Log can recognise it. The byte itself is not read.
    static char token = 0;
    return &token;
}

// Ends every call that takes a handle. The log entry and the returned status are handled under one
// lock, so a reset cannot fall between them. A foreign handle does not change the status; it shows
// only in the log, as in "FT_ResetDevice bad handle;".
uint32_t Log(void* handle, const std::string& entry) {
    std::lock_guard lock(State().mutex);
    State().log += entry;
    if (handle != Handle()) State().log += " bad handle";
    State().log += ";";
    return State().status;
}

// For the calls that come without an open handle, listing and opening, where a handle check would
// mark each one as bad.
uint32_t LogUnopened(const std::string& entry) {
    std::lock_guard lock(State().mutex);
    State().log += entry + ";";
    return State().status;
}

// Writes a value back the way the library's DWORD is wide.
void Output(void* out, uint32_t value) {
    bool wide = false;
    {
        // The inner scope releases the lock before the write. std::mutex is not recursive, so
        // entry points call Output and then Log one after the other, never with the lock held.
        std::lock_guard lock(State().mutex);
        wide = State().wide_outputs;
    }
    if (wide) {
        // A value of 3 becomes 0xFFFFFFFF00000003. On a little-endian machine the 3 lands in the
        // first four bytes and the ones in the next four, so a caller that offers only 32 bits
        // gets its neighbouring memory overwritten.
        const uint64_t word = 0xFFFFFFFF00000000ull | value;
        std::memcpy(out, &word, sizeof word);
    } else {
        std::memcpy(out, &value, sizeof value);
    }
}

std::string Hex(uint32_t value) {
    // Eight digits and the terminator fit easily. Nothing is padded: 0x97 gives "97" and 0 gives
    // "0".
    char text[16];
    (void)std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

extern "C" {

uint32_t ZUM_FT_API FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    // With this flag arg1 is the address for the count and arg2 is not touched, so it may be null.
    // With any other flag arg1 is a device index and arg2 a text buffer.
    if (flags == 0x80000000u) {
        Output(arg1, kFakeFtdiDeviceCount);
        return LogUnopened("FT_ListDevices " + Hex(flags));
    }
    // The index travels in the pointer's own bits and is never dereferenced. Index 1 yields the
    // text "FAKE1".
    const auto index = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg1));
    (void)std::snprintf(static_cast<char*>(arg2), 64, "FAKE%u", static_cast<unsigned>(index));
    return LogUnopened("FT_ListDevices " + std::to_string(index) + " " + Hex(flags));
}

uint32_t ZUM_FT_API FT_Open(int device_index, void** handle) {
    *handle = Handle();
    // The index is logged as a signed number, so -1 stays "-1".
    return LogUnopened("FT_Open " + std::to_string(device_index));
}

uint32_t ZUM_FT_API FT_ResetDevice(void* handle) {
    return Log(handle, "FT_ResetDevice");
}

uint32_t ZUM_FT_API FT_GetQueueStatus(void* handle, void* rx_bytes) {
    // The value is written whatever the status or the handle, so a failing status still comes with
    // an output.
    Output(rx_bytes, kFakeFtdiQueueBytes);
    return Log(handle, "FT_GetQueueStatus");
}

uint32_t ZUM_FT_API FT_Read(void* handle, void* buffer, uint32_t bytes_to_read, void* bytes_read) {
    auto* out = static_cast<uint8_t*>(buffer);
    // The pattern starts A0, A1, A2 and wraps to 00 at the 97th byte, since the sum is cut to
    // eight bits.
    for (uint32_t i = 0; i < bytes_to_read; ++i) out[i] = static_cast<uint8_t>(0xA0 + i);
    Output(bytes_read, bytes_to_read);
    return Log(handle, "FT_Read " + std::to_string(bytes_to_read));
}

uint32_t ZUM_FT_API FT_Write(void* handle, void* buffer, uint32_t bytes_to_write,
                             void* bytes_written) {
    std::string entry = "FT_Write";
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // Each byte is logged, zeros included, so the entry shows the length as well as the content.
    for (uint32_t i = 0; i < bytes_to_write; ++i) entry += " " + Hex(bytes[i]);
    Output(bytes_written, bytes_to_write);
    return Log(handle, entry);
}

uint32_t ZUM_FT_API FT_SetUSBParameters(void* handle, uint32_t in_transfer_bytes,
                                        uint32_t out_transfer_bytes) {
    return Log(handle, "FT_SetUSBParameters " + std::to_string(in_transfer_bytes) + " " +
                           std::to_string(out_transfer_bytes));
}

uint32_t ZUM_FT_API FT_SetChars(void* handle, uint8_t event_char, uint8_t event_enable,
                                uint8_t error_char, uint8_t error_enable) {
    // to_string promotes the uint8_t arguments to int, so they appear as decimal numbers and not
    // as characters.
    return Log(handle, "FT_SetChars " + std::to_string(event_char) + " " +
                           std::to_string(event_enable) + " " + std::to_string(error_char) + " " +
                           std::to_string(error_enable));
}

uint32_t ZUM_FT_API FT_SetTimeouts(void* handle, uint32_t read_timeout_ms,
                                   uint32_t write_timeout_ms) {
    return Log(handle, "FT_SetTimeouts " + std::to_string(read_timeout_ms) + " " +
                           std::to_string(write_timeout_ms));
}

uint32_t ZUM_FT_API FT_SetLatencyTimer(void* handle, uint8_t latency_ms) {
    return Log(handle, "FT_SetLatencyTimer " + std::to_string(latency_ms));
}

uint32_t ZUM_FT_API FT_SetBitMode(void* handle, uint8_t mask, uint8_t mode) {
    return Log(handle, "FT_SetBitMode " + Hex(mask) + " " + Hex(mode));
}

#ifndef FAKE_FTDI_WITHOUT_GETBITMODE
// The pins are a single byte whatever the width of a DWORD, so this result does not go through
// Output.
uint32_t ZUM_FT_API FT_GetBitMode(void* handle, uint8_t* pins) {
    *pins = kFakeFtdiPins;
    return Log(handle, "FT_GetBitMode");
}
#endif

void FakeFtdiReset(uint32_t status, int wide_outputs) {
    std::lock_guard lock(State().mutex);
    State().log.clear();
    State().status = status;
    State().wide_outputs = wide_outputs != 0;
}

const char* FakeFtdiCallLog(void) {
    std::lock_guard lock(State().mutex);
    // The pointer leads into the live log and outlasts the lock. The next logged call or reset can
    // invalidate it, so a caller that keeps the text must copy it first.
    return State().log.c_str();
}

}  // extern "C"

// The entry points match the declarations the binding calls through.
static_assert(std::is_same_v<decltype(&FT_ListDevices), ZumFtListDevicesFn>);
// A mismatch here stops the build, where a function found by name at run time would be called
// through the wrong type.
static_assert(std::is_same_v<decltype(&FT_Open), ZumFtOpenFn>);
static_assert(std::is_same_v<decltype(&FT_ResetDevice), ZumFtResetDeviceFn>);
static_assert(std::is_same_v<decltype(&FT_GetQueueStatus), ZumFtGetQueueStatusFn>);
static_assert(std::is_same_v<decltype(&FT_Read), ZumFtReadFn>);
static_assert(std::is_same_v<decltype(&FT_Write), ZumFtWriteFn>);
static_assert(std::is_same_v<decltype(&FT_SetUSBParameters), ZumFtSetUsbParametersFn>);
static_assert(std::is_same_v<decltype(&FT_SetChars), ZumFtSetCharsFn>);
static_assert(std::is_same_v<decltype(&FT_SetTimeouts), ZumFtSetTimeoutsFn>);
static_assert(std::is_same_v<decltype(&FT_SetLatencyTimer), ZumFtSetLatencyTimerFn>);
static_assert(std::is_same_v<decltype(&FT_SetBitMode), ZumFtSetBitModeFn>);
#ifndef FAKE_FTDI_WITHOUT_GETBITMODE
static_assert(std::is_same_v<decltype(&FT_GetBitMode), ZumFtGetBitModeFn>);
#endif
static_assert(std::is_same_v<decltype(&FakeFtdiReset), FakeFtdiResetFn>);
static_assert(std::is_same_v<decltype(&FakeFtdiCallLog), FakeFtdiCallLogFn>);
