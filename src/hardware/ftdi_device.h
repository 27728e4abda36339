// The USB device of the analogue front end, as the front-end link sees it.
//
// An interface shaped like the D2XX library's functions, limited to the twelve the link
// calls (FT_ListDevices … FT_GetBitMode), with the library's status codes, flags and
// bit-mode numbers. Implementations: the simulated front end (src/sim/sim_front_end.h) and
// FtdiLibraryBinding (ftdi_library.h), which loads the real library by path. Only the
// thread doing the tuning calls a device, one call at a time (the callers hold
// EngineMutex); a device is opened once at start-up and kept for the whole run, so there is
// no close.
#pragma once

#include <cstdint>

namespace zum::hardware {

// A function's result: kFtOk, or the reason it failed. The link treats every value other
// than kFtOk as failure; the others are named so that logs and tests can tell them apart.
using FtStatus = uint32_t;
inline constexpr FtStatus kFtOk = 0;
inline constexpr FtStatus kFtInvalidHandle = 1;
inline constexpr FtStatus kFtDeviceNotFound = 2;
inline constexpr FtStatus kFtDeviceNotOpened = 3;
inline constexpr FtStatus kFtIoError = 4;
inline constexpr FtStatus kFtInsufficientResources = 5;
inline constexpr FtStatus kFtInvalidParameter = 6;
inline constexpr FtStatus kFtNotSupported = 17;
inline constexpr FtStatus kFtOtherError = 18;

// An open device, as FT_Open hands it out. Opaque; null is never a valid handle.
using FtHandle = void*;

// FT_ListDevices flags.
inline constexpr uint32_t kFtListNumberOnly = 0x80000000;  // arg1: uint32_t* device count
inline constexpr uint32_t kFtListByIndex = 0x40000000;     // arg1: the index, arg2: a buffer
inline constexpr uint32_t kFtOpenBySerialNumber = 0x1;     // ... filled with the serial number
inline constexpr uint32_t kFtOpenByDescription = 0x2;      // ... filled with the description

// The `arg1` of FT_ListDevices with kFtListByIndex: the library takes the index itself in
// the pointer argument.
inline void* FtListIndex(uint32_t index) {
    return reinterpret_cast<void*>(uintptr_t{index});  // NOLINT(performance-no-int-to-ptr)
}

// FT_SetBitMode modes.
inline constexpr uint8_t kFtBitModeReset = 0x00;        // every bit mode off
inline constexpr uint8_t kFtBitModeMpsse = 0x02;        // the command engine on the data bus
inline constexpr uint8_t kFtBitModeCbusBitBang = 0x20;  // mask: CBUS directions << 4 | values

class FtdiDevice {
  public:
    virtual ~FtdiDevice() = default;

    // With kFtListNumberOnly: stores the number of attached devices through `arg1`
    // (a uint32_t*); `arg2` is unused. With kFtListByIndex | kFtOpenBySerialNumber (or
    // kFtOpenByDescription): `arg1` carries the device index as a pointer-sized value and the
    // zero-terminated text is copied into `arg2`, which must hold 64 bytes.
    virtual FtStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) = 0;
    // Opens the device at `device_index` and stores its handle through `handle`.
    virtual FtStatus FT_Open(int device_index, FtHandle* handle) = 0;
    virtual FtStatus FT_ResetDevice(FtHandle handle) = 0;
    // Stores the number of received bytes waiting to be read.
    virtual FtStatus FT_GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) = 0;
    // Reads up to `bytes_to_read` received bytes into `buffer`; `bytes_read` says how many.
    virtual FtStatus FT_Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                             uint32_t* bytes_read) = 0;
    // Writes `bytes_to_write` bytes; `bytes_written` says how many the device took.
    virtual FtStatus FT_Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                              uint32_t* bytes_written) = 0;
    // USB transfer sizes in bytes, receive (in) and send (out).
    virtual FtStatus FT_SetUSBParameters(FtHandle handle, uint32_t in_transfer_bytes,
                                         uint32_t out_transfer_bytes) = 0;
    // Event and error characters, each with its enable flag.
    virtual FtStatus FT_SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                 uint8_t error_char, uint8_t error_enable) = 0;
    virtual FtStatus FT_SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                                    uint32_t write_timeout_ms) = 0;
    virtual FtStatus FT_SetLatencyTimer(FtHandle handle, uint8_t latency_ms) = 0;
    // Selects a pin mode (kFtBitMode*); what `mask` means depends on the mode.
    virtual FtStatus FT_SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) = 0;
    // Stores the instantaneous pin levels: in CBUS bit-bang mode CBUS0-3 in bits 0-3.
    virtual FtStatus FT_GetBitMode(FtHandle handle, uint8_t* pins) = 0;
};

}  // namespace zum::hardware
