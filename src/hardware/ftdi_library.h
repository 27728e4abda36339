// FtdiLibraryBinding: the front end's USB device reached through the D2XX library loaded by
// path (the setting hardware.frontend when it is not "sim").
//
// Start-up calls LoadFtdiLibrary once and keeps the device for the whole run. A library
// that cannot be loaded, or lacks one of the twelve entry points, is reported in one console
// line and replaced by a device whose every call fails, so the front-end check reports its
// configuration error and start-up goes on without the front end.
//
// The C entry points below are written from what the link passes, not taken from any
// header of the library. The library's DWORD and ULONG are 32-bit on Windows; a build of it
// for a 64-bit Unix may make them 64-bit. Values passed in are 32-bit either way, and every
// value the library writes back is received into zeroed 64-bit storage and cut to 32 bits,
// so neither width can write past the caller's variable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hardware/ftdi_device.h"
#include "platform/console.h"
#include "platform/dynamic_library.h"

#if defined(_WIN32)
#define ZUM_FT_API __stdcall
#else
#define ZUM_FT_API
#endif

extern "C" {

typedef uint32_t(ZUM_FT_API* ZumFtListDevicesFn)(void* arg1, void* arg2, uint32_t flags);
typedef uint32_t(ZUM_FT_API* ZumFtOpenFn)(int device_index, void** handle);
typedef uint32_t(ZUM_FT_API* ZumFtResetDeviceFn)(void* handle);
typedef uint32_t(ZUM_FT_API* ZumFtGetQueueStatusFn)(void* handle, void* rx_bytes);
typedef uint32_t(ZUM_FT_API* ZumFtReadFn)(void* handle, void* buffer, uint32_t bytes_to_read,
                                          void* bytes_read);
typedef uint32_t(ZUM_FT_API* ZumFtWriteFn)(void* handle, void* buffer, uint32_t bytes_to_write,
                                           void* bytes_written);
typedef uint32_t(ZUM_FT_API* ZumFtSetUsbParametersFn)(void* handle, uint32_t in_transfer_bytes,
                                                      uint32_t out_transfer_bytes);
typedef uint32_t(ZUM_FT_API* ZumFtSetCharsFn)(void* handle, uint8_t event_char,
                                              uint8_t event_enable, uint8_t error_char,
                                              uint8_t error_enable);
typedef uint32_t(ZUM_FT_API* ZumFtSetTimeoutsFn)(void* handle, uint32_t read_timeout_ms,
                                                 uint32_t write_timeout_ms);
typedef uint32_t(ZUM_FT_API* ZumFtSetLatencyTimerFn)(void* handle, uint8_t latency_ms);
typedef uint32_t(ZUM_FT_API* ZumFtSetBitModeFn)(void* handle, uint8_t mask, uint8_t mode);
typedef uint32_t(ZUM_FT_API* ZumFtGetBitModeFn)(void* handle, uint8_t* pins);

}  // extern "C"

namespace zum::hardware {

// The exported names, in the order the binding looks them up.
inline constexpr const char* kFtEntryListDevices = "FT_ListDevices";
inline constexpr const char* kFtEntryOpen = "FT_Open";
inline constexpr const char* kFtEntryResetDevice = "FT_ResetDevice";
inline constexpr const char* kFtEntryGetQueueStatus = "FT_GetQueueStatus";
inline constexpr const char* kFtEntryRead = "FT_Read";
inline constexpr const char* kFtEntryWrite = "FT_Write";
inline constexpr const char* kFtEntrySetUsbParameters = "FT_SetUSBParameters";
inline constexpr const char* kFtEntrySetChars = "FT_SetChars";
inline constexpr const char* kFtEntrySetTimeouts = "FT_SetTimeouts";
inline constexpr const char* kFtEntrySetLatencyTimer = "FT_SetLatencyTimer";
inline constexpr const char* kFtEntrySetBitMode = "FT_SetBitMode";
inline constexpr const char* kFtEntryGetBitMode = "FT_GetBitMode";

// The twelve functions of one loaded library.
struct FtdiEntryPoints {
    ZumFtListDevicesFn list_devices = nullptr;
    ZumFtOpenFn open = nullptr;
    ZumFtResetDeviceFn reset_device = nullptr;
    ZumFtGetQueueStatusFn get_queue_status = nullptr;
    ZumFtReadFn read = nullptr;
    ZumFtWriteFn write = nullptr;
    ZumFtSetUsbParametersFn set_usb_parameters = nullptr;
    ZumFtSetCharsFn set_chars = nullptr;
    ZumFtSetTimeoutsFn set_timeouts = nullptr;
    ZumFtSetLatencyTimerFn set_latency_timer = nullptr;
    ZumFtSetBitModeFn set_bit_mode = nullptr;
    ZumFtGetBitModeFn get_bit_mode = nullptr;
};

class FtdiLibraryBinding final : public FtdiDevice {
  public:
    // Takes a loaded library and its looked-up entry points (all present).
    FtdiLibraryBinding(platform::DynamicLibrary library, FtdiEntryPoints entry);
    FtdiLibraryBinding(const FtdiLibraryBinding&) = delete;
    FtdiLibraryBinding& operator=(const FtdiLibraryBinding&) = delete;

    // Every call passes its arguments to the library as they are and returns its status.
    FtStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) override;
    FtStatus FT_Open(int device_index, FtHandle* handle) override;
    FtStatus FT_ResetDevice(FtHandle handle) override;
    FtStatus FT_GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) override;
    FtStatus FT_Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                     uint32_t* bytes_read) override;
    FtStatus FT_Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                      uint32_t* bytes_written) override;
    FtStatus FT_SetUSBParameters(FtHandle handle, uint32_t in_transfer_bytes,
                                 uint32_t out_transfer_bytes) override;
    FtStatus FT_SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                         uint8_t error_char, uint8_t error_enable) override;
    FtStatus FT_SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                            uint32_t write_timeout_ms) override;
    FtStatus FT_SetLatencyTimer(FtHandle handle, uint8_t latency_ms) override;
    FtStatus FT_SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) override;
    FtStatus FT_GetBitMode(FtHandle handle, uint8_t* pins) override;

  private:
    platform::DynamicLibrary library_;  // first member: unloaded last
    const FtdiEntryPoints entry_;
};

// Loads the D2XX library at `path`. On failure prints "Front-end library <path>: <reason>\n"
// (the loader's reason, or the missing entry points by name) and returns a device whose
// calls all fail: FT_ListDevices and FT_Open with kFtDeviceNotFound, the others with
// kFtInvalidHandle, every value they would store set to 0. Main thread, at start-up.
std::unique_ptr<FtdiDevice> LoadFtdiLibrary(const std::string& path, platform::Console& console);

}  // namespace zum::hardware
