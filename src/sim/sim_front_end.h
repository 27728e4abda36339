// The simulated USB front end: the FTDI device when hardware.frontend is "sim", and the
// device every test of the front-end link and the tuning runs against.
//
// It models the device and the circuitry behind it, not the link's byte sequences: the
// device list, the MPSSE command engine (the subset the link uses), the I2C bus on AD0 (SCL)
// and AD1/AD2 (SDA) with a four-channel DAC at C0 and a 16-bit port expander at 42, the
// synthesizer's three-wire interface on CBUS0-2 in CBUS bit-bang mode and the sense line on
// CBUS3. A wrong byte, pin state or bit order shows up as a missing acknowledge, a wrong
// decoded value or a wrong synthesizer word, never as a silent success. What it decoded is
// published as FrontEndAnalogState (front_end_state.h), which the simulated digitiser reads
// for the conversion path, and in logs for tests. Faults can be injected.
//
// Every member is thread-safe: the tuning thread calls the FT_* functions, the digitiser's
// thread takes snapshots, tests read the logs from theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/ftdi_device.h"
#include "platform/console.h"
#include "sim/front_end_state.h"

namespace zum::sim {

// The serial number the server looks for.
inline constexpr const char* kFrontEndSerialNumber = "FTNOV7700";
// Reference oscillator of the synthesizer: with R = 10 the phase detector runs at 1 MHz, so
// the frequency plan's counters give its first-LO frequencies.
inline constexpr double kSynthesizerReferenceHz = 10.0e6;
// Fastest SCL the DAC and the port expander follow (fast-mode I2C).
inline constexpr double kI2cMaxSclHz = 400.0e3;
// 8-bit write addresses of the two I2C devices.
inline constexpr uint8_t kDacAddress = 0xC0;
inline constexpr uint8_t kExpanderAddress = 0x42;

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

// The MPSSE engine's set-up since it was last entered (its power-on values until set).
struct SimMpsseSetup {
    bool divide_by_5 = true;  // master clock 12 MHz instead of 60 MHz
    bool adaptive_clocking = false;
    bool three_phase_clocking = false;
    uint8_t drive_zero_low = 0;   // pins of the low byte that only drive low (open drain)
    uint8_t drive_zero_high = 0;  // likewise for the high byte
    bool loopback = false;        // data out looped back to data in
    uint16_t divisor = 0;
    uint8_t low_value = 0, low_direction = 0;    // last 0x80 pin write (direction 1 = output)
    uint8_t high_value = 0, high_direction = 0;  // last 0x82 pin write
    uint32_t send_immediates = 0;
    uint32_t bad_commands = 0;  // bytes answered with FA and the byte

    // Frequency of the data clock on AD0 (SCL).
    double ClockHz() const { return (divide_by_5 ? 12.0e6 : 60.0e6) / ((1.0 + divisor) * 2.0); }
};

// One I2C transaction as the bus carried it, from its start condition.
struct SimI2cTransaction {
    std::vector<uint8_t> bytes{};  // every byte clocked, the address first
    size_t acknowledged = 0;       // leading bytes acknowledged (the address counts)
    bool stopped = false;  // ended by a stop condition (false: repeated start, or still open)
    // Timing in MPSSE commands: from the start condition to SCL going low, and from SCL
    // going high to the stop condition.
    uint32_t start_hold_commands = 0;
    uint32_t stop_setup_commands = 0;
    double scl_hz = 0.0;  // data clock of the first byte
};

// One word latched into the synthesizer.
struct SimSynthWord {
    uint32_t word = 0;    // 24 bits; the two low bits select the latch
    uint32_t clocks = 0;  // clock edges since the previous latch
};

// The synthesizer's counters and settings as its latches hold them.
struct SynthesizerSetting {
    uint16_t r_counter = 0;                // reference latch bits 2-15
    uint8_t a_counter = 0;                 // N latch bits 2-7
    uint16_t b_counter = 0;                // N latch bits 8-20
    uint8_t prescaler = 0;                 // function latch bits 22-23: 8/9, 16/17, 32/33, 64/65
    uint8_t muxout = 0;                    // function latch bits 4-6
    bool positive_polarity = false;        // function latch bit 7
    bool counter_reset = false;            // bit 2
    bool powered_down = false;             // bit 3
    bool charge_pump_three_state = false;  // bit 8
    // (P × B + A) × reference / R, or 0 when the loop cannot lock: a latch never written,
    // R = 0, B < 3, B < A, counters held in reset, powered down, charge pump off, or
    // negative polarity (the front end's VCO tunes upwards with its control voltage).
    double output_hz = 0.0;
};
SynthesizerSetting DecodeSynthesizer(const FrontEndAnalogState& state,
                                     double reference_hz = kSynthesizerReferenceHz);

// Faults for tests of the link's failure paths; the defaults inject none.
struct SimFrontEndFaults {
    bool dac_absent = false;       // nothing answers address C0
    bool expander_absent = false;  // nothing answers address 42
    // >= 0: in every transaction the byte at this position (0 = the address) is not
    // acknowledged; 0 means no device acknowledges anything.
    int refused_byte_position = -1;
    bool no_echo = false;  // the MPSSE engine does not answer bad commands
    // Answers become visible to FT_GetQueueStatus and FT_Read only after this many
    // FT_GetQueueStatus calls (a slow USB round trip; large: never).
    int reply_delay_polls = 0;
    bool short_writes = false;  // FT_Write takes all but the last byte and says so
    // Per function (indexed by FtFunction): how many of the coming calls fail with
    // kFtIoError and no effect; negative: every call.
    std::array<int, kFtFunctionCount> failing_calls{};

    void Fail(FtFunction function, int calls = -1) {
        failing_calls[static_cast<size_t>(function)] = calls;
    }
};

class SimFrontEnd final : public hardware::FtdiDevice, public FrontEndStateSource {
  public:
    SimFrontEnd();
    ~SimFrontEnd() override;
    SimFrontEnd(const SimFrontEnd&) = delete;
    SimFrontEnd& operator=(const SimFrontEnd&) = delete;

    // The D2XX functions. Unknown flags, null pointers the call needs, a receive transfer
    // size that is not a multiple of 64 from 64 to 65536 and a latency below 2 ms answer
    // kFtInvalidParameter; a handle other than the one FT_Open gave kFtInvalidHandle; an
    // index past the list kFtDeviceNotFound; a second FT_Open while one device is open
    // kFtDeviceNotOpened. FT_Read returns at once with what has arrived (the link reads only
    // what FT_GetQueueStatus reported, so the device's read time-out never comes into play).
    hardware::FtStatus FT_ListDevices(void* arg1, void* arg2, uint32_t flags) override;
    hardware::FtStatus FT_Open(int device_index, hardware::FtHandle* handle) override;
    hardware::FtStatus FT_ResetDevice(hardware::FtHandle handle) override;
    hardware::FtStatus FT_GetQueueStatus(hardware::FtHandle handle, uint32_t* rx_bytes) override;
    hardware::FtStatus FT_Read(hardware::FtHandle handle, void* buffer, uint32_t bytes_to_read,
                               uint32_t* bytes_read) override;
    hardware::FtStatus FT_Write(hardware::FtHandle handle, const void* buffer,
                                uint32_t bytes_to_write, uint32_t* bytes_written) override;
    hardware::FtStatus FT_SetUSBParameters(hardware::FtHandle handle, uint32_t in_transfer_bytes,
                                           uint32_t out_transfer_bytes) override;
    hardware::FtStatus FT_SetChars(hardware::FtHandle handle, uint8_t event_char,
                                   uint8_t event_enable, uint8_t error_char,
                                   uint8_t error_enable) override;
    hardware::FtStatus FT_SetTimeouts(hardware::FtHandle handle, uint32_t read_timeout_ms,
                                      uint32_t write_timeout_ms) override;
    hardware::FtStatus FT_SetLatencyTimer(hardware::FtHandle handle, uint8_t latency_ms) override;
    hardware::FtStatus FT_SetBitMode(hardware::FtHandle handle, uint8_t mask,
                                     uint8_t mode) override;
    hardware::FtStatus FT_GetBitMode(hardware::FtHandle handle, uint8_t* pins) override;

    // FrontEndStateSource.
    FrontEndAnalogState Snapshot() const override;

    // Replaces the device list (serial numbers in index order; default: one front end).
    // An empty list is "no device"; two "FTNOV7700" entries are two front ends.
    void SetDeviceSerialNumbers(std::vector<std::string> serial_numbers);
    // Replaces the injected faults (a default-built value removes them).
    void InjectFaults(const SimFrontEndFaults& faults);
    // Level of the sense line on CBUS3 (low at power-on).
    void SetSenseLine(bool high);

    // The index FT_Open opened, or -1.
    int OpenedIndex() const;
    SimFtdiPortSettings PortSettings() const;
    SimMpsseSetup MpsseSetup() const;

    // The most recent calls (at most 20000), oldest first; ClearCalls forgets them and
    // restarts the counts.
    std::vector<SimFtdiCall> Calls() const;
    // Calls of one function since the last ClearCalls (not limited like the log).
    uint64_t CallCount(FtFunction function) const;
    void ClearCalls();
    // The most recent I2C transactions and synthesizer words (at most 4096 each), oldest
    // first; ClearDecoded forgets them (the decoded state stays).
    std::vector<SimI2cTransaction> I2cTransactions() const;
    std::vector<SimSynthWord> SynthWords() const;
    void ClearDecoded();

  private:
    class Model;
    mutable std::mutex SimFrontEndMutex;  // guards model_
    std::unique_ptr<Model> model_;
};

}  // namespace zum::sim
