#include "hardware/ftdi_library.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace zum::hardware {
namespace {

// Storage for one value the library writes back (see the header: 32 or 64 bits wide).
struct LibraryOutValue {
    uint64_t storage = 0;
    void* address() { return &storage; }
    uint32_t value() const { return static_cast<uint32_t>(storage); }
};

// Stands in for a library that could not be loaded: no device is ever found, nothing can be
// opened, and every call on a handle fails and stores zero.
class UnavailableFtdiDevice final : public FtdiDevice {
  public:
    FtStatus FT_ListDevices(void* arg1, void*, uint32_t flags) override {
        if ((flags & kFtListNumberOnly) != 0 && arg1 != nullptr) {
            *static_cast<uint32_t*>(arg1) = 0;
        }
        return kFtDeviceNotFound;
    }
    FtStatus FT_Open(int, FtHandle* handle) override {
        if (handle != nullptr) *handle = nullptr;
        return kFtDeviceNotFound;
    }
    FtStatus FT_ResetDevice(FtHandle) override { return kFtInvalidHandle; }
    FtStatus FT_GetQueueStatus(FtHandle, uint32_t* rx_bytes) override { return Zero(rx_bytes); }
    FtStatus FT_Read(FtHandle, void*, uint32_t, uint32_t* bytes_read) override {
        return Zero(bytes_read);
    }
    FtStatus FT_Write(FtHandle, const void*, uint32_t, uint32_t* bytes_written) override {
        return Zero(bytes_written);
    }
    FtStatus FT_SetUSBParameters(FtHandle, uint32_t, uint32_t) override { return kFtInvalidHandle; }
    FtStatus FT_SetChars(FtHandle, uint8_t, uint8_t, uint8_t, uint8_t) override {
        return kFtInvalidHandle;
    }
    FtStatus FT_SetTimeouts(FtHandle, uint32_t, uint32_t) override { return kFtInvalidHandle; }
    FtStatus FT_SetLatencyTimer(FtHandle, uint8_t) override { return kFtInvalidHandle; }
    FtStatus FT_SetBitMode(FtHandle, uint8_t, uint8_t) override { return kFtInvalidHandle; }
    FtStatus FT_GetBitMode(FtHandle, uint8_t* pins) override { return Zero(pins); }

  private:
    template <typename T>
    static FtStatus Zero(T* out) {
        if (out != nullptr) *out = 0;
        return kFtInvalidHandle;
    }
};

}  // namespace

FtdiLibraryBinding::FtdiLibraryBinding(platform::DynamicLibrary library, FtdiEntryPoints entry)
    : library_(std::move(library)), entry_(entry) {}

FtStatus FtdiLibraryBinding::FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    if ((flags & kFtListNumberOnly) == 0 || arg1 == nullptr) {
        return entry_.list_devices(arg1, arg2, flags);
    }
    LibraryOutValue count;
    const FtStatus status = entry_.list_devices(count.address(), arg2, flags);
    *static_cast<uint32_t*>(arg1) = count.value();
    return status;
}

FtStatus FtdiLibraryBinding::FT_Open(int device_index, FtHandle* handle) {
    return entry_.open(device_index, handle);
}

FtStatus FtdiLibraryBinding::FT_ResetDevice(FtHandle handle) {
    return entry_.reset_device(handle);
}

FtStatus FtdiLibraryBinding::FT_GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) {
    LibraryOutValue count;
    const FtStatus status = entry_.get_queue_status(handle, count.address());
    if (rx_bytes != nullptr) *rx_bytes = count.value();
    return status;
}

FtStatus FtdiLibraryBinding::FT_Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                                     uint32_t* bytes_read) {
    LibraryOutValue count;
    const FtStatus status = entry_.read(handle, buffer, bytes_to_read, count.address());
    if (bytes_read != nullptr) *bytes_read = count.value();
    return status;
}

FtStatus FtdiLibraryBinding::FT_Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                                      uint32_t* bytes_written) {
    // The library's declaration takes a plain pointer; it only reads through it.
    LibraryOutValue count;
    const FtStatus status =
        entry_.write(handle, const_cast<void*>(buffer), bytes_to_write, count.address());
    if (bytes_written != nullptr) *bytes_written = count.value();
    return status;
}

FtStatus FtdiLibraryBinding::FT_SetUSBParameters(FtHandle handle, uint32_t in_transfer_bytes,
                                                 uint32_t out_transfer_bytes) {
    return entry_.set_usb_parameters(handle, in_transfer_bytes, out_transfer_bytes);
}

FtStatus FtdiLibraryBinding::FT_SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                         uint8_t error_char, uint8_t error_enable) {
    return entry_.set_chars(handle, event_char, event_enable, error_char, error_enable);
}

FtStatus FtdiLibraryBinding::FT_SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                                            uint32_t write_timeout_ms) {
    return entry_.set_timeouts(handle, read_timeout_ms, write_timeout_ms);
}

FtStatus FtdiLibraryBinding::FT_SetLatencyTimer(FtHandle handle, uint8_t latency_ms) {
    return entry_.set_latency_timer(handle, latency_ms);
}

FtStatus FtdiLibraryBinding::FT_SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
    return entry_.set_bit_mode(handle, mask, mode);
}

FtStatus FtdiLibraryBinding::FT_GetBitMode(FtHandle handle, uint8_t* pins) {
    return entry_.get_bit_mode(handle, pins);
}

std::unique_ptr<FtdiDevice> LoadFtdiLibrary(const std::string& path, platform::Console& console) {
    platform::DynamicLibrary library(path);
    if (!library.loaded()) {
        console.Printf("Front-end library %s: %s\n", path.c_str(), library.error().c_str());
        return std::make_unique<UnavailableFtdiDevice>();
    }

    FtdiEntryPoints entry;
    platform::EntryPointLookup lookup(library);
    const auto find = [&lookup](auto& function, const char* name) { lookup.Find(function, name); };
    find(entry.list_devices, kFtEntryListDevices);
    find(entry.open, kFtEntryOpen);
    find(entry.reset_device, kFtEntryResetDevice);
    find(entry.get_queue_status, kFtEntryGetQueueStatus);
    find(entry.read, kFtEntryRead);
    find(entry.write, kFtEntryWrite);
    find(entry.set_usb_parameters, kFtEntrySetUsbParameters);
    find(entry.set_chars, kFtEntrySetChars);
    find(entry.set_timeouts, kFtEntrySetTimeouts);
    find(entry.set_latency_timer, kFtEntrySetLatencyTimer);
    find(entry.set_bit_mode, kFtEntrySetBitMode);
    find(entry.get_bit_mode, kFtEntryGetBitMode);
    if (!lookup.AllFound()) {
        console.Printf("Front-end library %s: %s\n", path.c_str(), lookup.Report().c_str());
        return std::make_unique<UnavailableFtdiDevice>();
    }
    return std::make_unique<FtdiLibraryBinding>(std::move(library), entry);
}

}  // namespace zum::hardware
