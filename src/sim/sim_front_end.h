// The simulated USB front end: the FTDI device when hardware.frontend is "sim", and the
// device every test of the front-end link and the tuning runs against.
//
// It models the device and the circuitry behind it, not the link's byte sequences, as a
// board of device models wired together:
//   SimFtdiAdapter (sim_ftdi_adapter.h)    the device list, the D2XX calls, the CBUS pins
//   SimMpsseEngine (sim_mpsse_engine.h)    the MPSSE command engine (the subset the link
//                                          uses) and the pins of the data bus
//   SimI2cBus (sim_i2c_bus.h)              the I2C bus on AD0 (SCL) and AD1/AD2 (SDA) ...
//   SimDac, SimPortExpander                ... with a four-channel DAC at C0 and a 16-bit
//                                          port expander at 42 (sim_dac.h, sim_port_expander.h)
//   SimSynthesizer (sim_synthesizer.h)     the synthesizer's three-wire interface on CBUS0-2
//                                          in CBUS bit-bang mode
// and the sense line on CBUS3. A wrong byte, pin state or bit order shows up as a missing
// acknowledge, a wrong decoded value or a wrong synthesizer word, never as a silent success.
// What it decoded is published as FrontEndAnalogState (front_end_state.h), which the
// simulated digitiser reads for the conversion path, and in logs for tests. Faults can be
// injected.
//
// Every member is thread-safe: the tuning thread calls the FT_* functions, the digitiser's
// thread takes snapshots, tests read the logs from theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/ftdi_device.h"
#include "platform/console.h"
#include "sim/front_end_state.h"
#include "sim/sim_dac.h"
#include "sim/sim_ftdi_adapter.h"
#include "sim/sim_i2c_bus.h"
#include "sim/sim_mpsse_engine.h"
#include "sim/sim_port_expander.h"
#include "sim/sim_synthesizer.h"

namespace zum::sim {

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
