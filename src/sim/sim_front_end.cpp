#include "sim/sim_front_end.h"

#include <utility>


// The board: which pins of the adapter lead where. The circuitry behind the device is this
// simulator's own choice; what the server relies on (the lookup by serial number, the FA AA
// echo, the acknowledge bit, the synthesizer's latches, the CBUS3 level) is modelled as the
// hardware behaves.
//
// Data bus: AD0 is SCL, AD1 drives SDA and AD2 reads it back (AD1 and AD2 are tied to the
// line). A pin that is an input, or that drives only zeros and is set to 1, releases its line
// to the pull-up; AD1 driven high by a push-pull output holds SDA high against a slave. The
// other pins are not connected: they read back as driven, or high as inputs.
//
// CBUS: CBUS0-2 are the synthesizer's clock, data and latch enable (undriven, they read
// low), CBUS3 is the sense line.

namespace zum::sim {
namespace {

using hardware::FtHandle;
using hardware::FtStatus;

constexpr uint8_t kSclPin = 0x01;     // AD0
constexpr uint8_t kSdaOutPin = 0x02;  // AD1
constexpr int kSensePin = 3;          // CBUS3

// What a pin of the data bus does to the line it is tied to.
I2cLineDrive LineDrive(const SimDataBusDrive& drive, uint8_t pin) {
    if ((drive.direction & pin) == 0) return I2cLineDrive::kReleased;
    if ((drive.value & pin) == 0) return I2cLineDrive::kLow;
    if ((drive.drive_zero & pin) != 0) return I2cLineDrive::kReleased;
    return I2cLineDrive::kHigh;
}

}  // namespace

class SimFrontEnd::Model final : public SimDataBusWiring, public SimCbusWiring {
  public:
    Model() {
        bus.Attach(dac);
        bus.Attach(expander);
    }

    // SimDataBusWiring.
    void DriveDataBus(const SimDataBusDrive& drive) override {
        data_bus_ = drive;
        bus.Drive(
            LineDrive(drive, kSclPin), LineDrive(drive, kSdaOutPin),
            {.command = drive.command, .clock_hz = drive.clock_hz, .clocking = drive.clocking});
    }

    uint8_t DataBusLevels() const override {
        const uint8_t direction = data_bus_.direction;
        auto levels = static_cast<uint8_t>((data_bus_.value & direction) | ~direction);
        levels = static_cast<uint8_t>((levels & ~0x07) | (bus.SclLevel() ? 0x01 : 0) |
                                      (bus.SdaLevel() ? 0x06 : 0));
        return levels;
    }

    // SimCbusWiring.
    void DriveCbus(uint8_t direction, uint8_t value) override {
        cbus_direction_ = direction;
        cbus_value_ = value;
        synthesizer.SetLines(CbusLevel(0), CbusLevel(1), CbusLevel(2));
    }

    uint8_t CbusLevels() const override {
        uint8_t levels = 0;
        for (int pin = 0; pin < 4; ++pin) {
            if (CbusLevel(pin)) levels |= static_cast<uint8_t>(1u << pin);
        }
        return levels;
    }

    void InjectFaults(const SimFrontEndFaults& faults) {
        adapter.SetUsbFaults({.reply_delay_polls = faults.reply_delay_polls,
                              .short_writes = faults.short_writes,
                              .failing_calls = faults.failing_calls});
        adapter.Mpsse().SetEchoesBadCommands(!faults.no_echo);
        bus.SetRefusedBytePosition(faults.refused_byte_position);
        dac.SetPresent(!faults.dac_absent);
        expander.SetPresent(!faults.expander_absent);
    }

    FrontEndAnalogState State() const {
        const SimSynthesizerLatches& latches = synthesizer.Latches();
        FrontEndAnalogState state;
        state.device_open = adapter.OpenedIndex() >= 0;
        state.synth_reference_latch = latches.reference;
        state.synth_n_latch = latches.n;
        state.synth_function_latch = latches.function;
        state.synth_init_latch = latches.init;
        state.synth_latch_count = latches.latch_count;
        state.synth_latches_written = latches.latches_written;
        state.synth_last_word_clocks = latches.last_word_clocks;
        state.dac_values = dac.Values();
        state.dac_configured_channels = dac.ConfiguredChannels();
        state.expander_outputs = expander.Port0();
        state.expander_port1_outputs = expander.Port1();
        state.i2c_transactions = bus.AcknowledgedTransactions();
        return state;
    }

    SimI2cBus bus;
    SimDac dac;
    SimPortExpander expander;
    SimSynthesizer synthesizer;
    SimFtdiAdapter adapter{*this, *this};
    bool sense_high = false;

  private:
    bool CbusLevel(int pin) const {
        if (((cbus_direction_ >> pin) & 1) != 0) return ((cbus_value_ >> pin) & 1) != 0;
        return pin == kSensePin && sense_high;
    }

    SimDataBusDrive data_bus_;  // as the engine last drove it
    uint8_t cbus_direction_ = 0;
    uint8_t cbus_value_ = 0;
};

SimFrontEnd::SimFrontEnd() : model_(std::make_unique<Model>()) {}
SimFrontEnd::~SimFrontEnd() = default;

FtStatus SimFrontEnd::FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.ListDevices(arg1, arg2, flags);
}

FtStatus SimFrontEnd::FT_Open(int device_index, FtHandle* handle) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.Open(device_index, handle);
}

FtStatus SimFrontEnd::FT_ResetDevice(FtHandle handle) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.ResetDevice(handle);
}

FtStatus SimFrontEnd::FT_GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.GetQueueStatus(handle, rx_bytes);
}

FtStatus SimFrontEnd::FT_Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                              uint32_t* bytes_read) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.Read(handle, buffer, bytes_to_read, bytes_read);
}

FtStatus SimFrontEnd::FT_Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                               uint32_t* bytes_written) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.Write(handle, buffer, bytes_to_write, bytes_written);
}

FtStatus SimFrontEnd::FT_SetUSBParameters(FtHandle handle, uint32_t in_transfer_bytes,
                                          uint32_t out_transfer_bytes) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.SetUsbParameters(handle, in_transfer_bytes, out_transfer_bytes);
}

FtStatus SimFrontEnd::FT_SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                  uint8_t error_char, uint8_t error_enable) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.SetChars(handle, event_char, event_enable, error_char, error_enable);
}

FtStatus SimFrontEnd::FT_SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                                     uint32_t write_timeout_ms) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.SetTimeouts(handle, read_timeout_ms, write_timeout_ms);
}

FtStatus SimFrontEnd::FT_SetLatencyTimer(FtHandle handle, uint8_t latency_ms) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.SetLatencyTimer(handle, latency_ms);
}

FtStatus SimFrontEnd::FT_SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.SetBitMode(handle, mask, mode);
}

FtStatus SimFrontEnd::FT_GetBitMode(FtHandle handle, uint8_t* pins) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.GetBitMode(handle, pins);
}

FrontEndAnalogState SimFrontEnd::Snapshot() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->State();
}

void SimFrontEnd::SetDeviceSerialNumbers(std::vector<std::string> serial_numbers) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->adapter.SetSerialNumbers(std::move(serial_numbers));
}

void SimFrontEnd::InjectFaults(const SimFrontEndFaults& faults) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->InjectFaults(faults);
}

void SimFrontEnd::SetSenseLine(bool high) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->sense_high = high;
}

int SimFrontEnd::OpenedIndex() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.OpenedIndex();
}

SimFtdiPortSettings SimFrontEnd::PortSettings() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.PortSettings();
}

SimMpsseSetup SimFrontEnd::MpsseSetup() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.MpsseSetup();
}

std::vector<SimFtdiCall> SimFrontEnd::Calls() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.Calls();
}

uint64_t SimFrontEnd::CallCount(FtFunction function) const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->adapter.CallCount(function);
}

void SimFrontEnd::ClearCalls() {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->adapter.ClearCalls();
}

std::vector<SimI2cTransaction> SimFrontEnd::I2cTransactions() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->bus.Transactions();
}

std::vector<SimSynthWord> SimFrontEnd::SynthWords() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->synthesizer.Words();
}

void SimFrontEnd::ClearDecoded() {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->bus.ClearTransactions();
    model_->synthesizer.ClearWords();
}

}  // namespace zum::sim
