// The front end's USB adapter as the host sees it through the D2XX functions: the device
// list, the open handle, the port settings, the bit modes, the receive queue, the CBUS pins
// in CBUS bit-bang mode, and the MPSSE engine behind FT_Write in MPSSE mode. Every call is
// recorded; calls can be made to fail.
//
// FT_Write hands bytes to the MPSSE engine only while the device is in MPSSE mode (in the
// other modes the data bus is not wired to anything the server uses, so writes are taken and
// dropped). The engine's answers go to the receive queue at once; FT_GetQueueStatus and
// FT_Read see them unless a reply delay is set. In CBUS bit-bang mode the mask's high nibble
// sets the directions of CBUS0-3, the low nibble their levels.
//
// Not thread-safe: the simulated front end calls it under its own lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/ftdi_device.h"
#include "sim/sim_mpsse_engine.h"

namespace zum::sim {

// The serial number the server looks for.
inline constexpr const char* kFrontEndSerialNumber = "FTNOV7700";

enum class FtFunction : uint8_t {
    kListDevices,
    kOpen,
    kResetDevice,
    kGetQueueStatus,
    kRead,
    kWrite,
    kSetUsbParameters,
    kSetChars,
    kSetTimeouts,
    kSetLatencyTimer,
    kSetBitMode,
    kGetBitMode,
};
inline constexpr size_t kFtFunctionCount = 12;

// One FT_* call the server made.
struct SimFtdiCall {
    FtFunction function = FtFunction::kListDevices;
    // The scalar arguments in their order: ListDevices (flags, index when listing by index),
    // Open (index), Read and Write (byte count), SetUSBParameters (in, out), SetChars (four),
    // SetTimeouts (read, write), SetLatencyTimer (ms), SetBitMode (mask, mode).
    std::array<int64_t, 4> args{};
    // Write: the bytes given; Read: the bytes returned; GetBitMode: the pin byte.
    std::vector<uint8_t> bytes{};
    hardware::FtStatus status = hardware::kFtOk;
};

// The device's port settings as the server left them (power-on values until set).
struct SimFtdiPortSettings {
    uint32_t usb_in_transfer_bytes = 4096;
    uint32_t usb_out_transfer_bytes = 4096;
    std::array<uint8_t, 4> chars{};  // event char, its enable, error char, its enable
    uint32_t read_timeout_ms = 0;
    uint32_t write_timeout_ms = 0;
    uint8_t latency_ms = 16;
    uint8_t bit_mode = hardware::kFtBitModeReset;  // last FT_SetBitMode mode and mask
    uint8_t bit_mask = 0;
    uint32_t resets = 0;  // FT_ResetDevice calls
};

// Faults of the USB side, as SimFrontEndFaults describes them; the defaults inject none.
struct SimFtdiUsbFaults {
    int reply_delay_polls = 0;  // polls of FT_GetQueueStatus before answers show
    bool short_writes = false;  // FT_Write takes all but the last byte
    std::array<int, kFtFunctionCount> failing_calls{};  // per FtFunction; negative: every call
};

// The circuit on CBUS0-3.
class SimCbusWiring {
  public:
    virtual ~SimCbusWiring() = default;
    // What the adapter drives changed: bit k of `direction` makes CBUSk an output at the
    // level of bit k of `value`.
    virtual void DriveCbus(uint8_t direction, uint8_t value) = 0;
    // The levels of the four pins (bit k: CBUSk high).
    virtual uint8_t CbusLevels() const = 0;
};

class SimFtdiAdapter {
  public:
    // The wiring must outlive the adapter.
    SimFtdiAdapter(SimDataBusWiring& data_bus, SimCbusWiring& cbus)
        : engine_(data_bus), cbus_(cbus) {}
    SimFtdiAdapter(const SimFtdiAdapter&) = delete;
    SimFtdiAdapter& operator=(const SimFtdiAdapter&) = delete;

    // The D2XX functions, as SimFrontEnd documents them; each records itself.
    hardware::FtStatus ListDevices(void* arg1, void* arg2, uint32_t flags);
    hardware::FtStatus Open(int device_index, hardware::FtHandle* handle);
    hardware::FtStatus ResetDevice(hardware::FtHandle handle);
    hardware::FtStatus GetQueueStatus(hardware::FtHandle handle, uint32_t* rx_bytes);
    hardware::FtStatus Read(hardware::FtHandle handle, void* buffer, uint32_t bytes_to_read,
                            uint32_t* bytes_read);
    hardware::FtStatus Write(hardware::FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                             uint32_t* bytes_written);
    hardware::FtStatus SetUsbParameters(hardware::FtHandle handle, uint32_t in_bytes,
                                        uint32_t out_bytes);
    hardware::FtStatus SetChars(hardware::FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                uint8_t error_char, uint8_t error_enable);
    hardware::FtStatus SetTimeouts(hardware::FtHandle handle, uint32_t read_timeout_ms,
                                   uint32_t write_timeout_ms);
    hardware::FtStatus SetLatencyTimer(hardware::FtHandle handle, uint8_t latency_ms);
    hardware::FtStatus SetBitMode(hardware::FtHandle handle, uint8_t mask, uint8_t mode);
    hardware::FtStatus GetBitMode(hardware::FtHandle handle, uint8_t* pins);

    // Replaces the device list (serial numbers in index order).
    void SetSerialNumbers(std::vector<std::string> serial_numbers) {
        serials_ = std::move(serial_numbers);
    }
    void SetUsbFaults(const SimFtdiUsbFaults& faults) { faults_ = faults; }
    SimMpsseEngine& Mpsse() { return engine_; }

    // The index FT_Open opened, or -1.
    int OpenedIndex() const { return opened_index_; }
    const SimFtdiPortSettings& PortSettings() const { return port_; }
    const SimMpsseSetup& MpsseSetup() const { return engine_.Setup(); }

    // The most recent calls (at most 20000), oldest first; ClearCalls forgets them and
    // restarts the counts.
    std::vector<SimFtdiCall> Calls() const { return {calls_.begin(), calls_.end()}; }
    uint64_t CallCount(FtFunction function) const {
        return call_counts_[static_cast<size_t>(function)];
    }
    void ClearCalls() {
        calls_.clear();
        call_counts_ = {};
    }

  private:
    hardware::FtHandle Handle() { return &handle_token_; }
    bool Injected(FtFunction function);
    std::optional<hardware::FtStatus> Refuse(FtFunction function, hardware::FtHandle handle,
                                             bool bad_parameter = false);
    hardware::FtStatus Finish(SimFtdiCall call, hardware::FtStatus status);
    void QueueAnswers(const std::vector<uint8_t>& answers);

    SimMpsseEngine engine_;
    SimCbusWiring& cbus_;
    std::vector<std::string> serials_{kFrontEndSerialNumber};
    SimFtdiUsbFaults faults_;
    int opened_index_ = -1;
    SimFtdiPortSettings port_;
    char handle_token_ = 0;  // its address is the handle

    std::deque<uint8_t> rx_;
    int polls_until_visible_ = 0;

    std::deque<SimFtdiCall> calls_;
    std::array<uint64_t, kFtFunctionCount> call_counts_{};
};

}  // namespace zum::sim
