#include "sim/sim_front_end.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>


// How the model works. The circuitry behind the device is this simulator's own choice;
// what the server relies on (the lookup by serial number, the FA AA echo, the acknowledge
// bit, the synthesizer's latches, the CBUS3 level) is modelled as the hardware behaves, the
// rest as follows.
//
// USB side: FT_Write hands bytes to the MPSSE engine only while the device is in MPSSE mode
// (in the other modes the data bus is not wired to anything the server uses, so writes are
// taken and dropped). The engine keeps an incomplete command until the rest arrives, as the
// device's own buffer does. Answers (bit reads, bad-command echoes) go to the receive queue
// at once; FT_GetQueueStatus and FT_Read see them unless a reply delay is injected.
//
// Bus side: AD0 is SCL, AD1 drives SDA and AD2 reads it back (AD1 and AD2 are tied to the
// line). Both lines have pull-ups; a pin that is an input, or that drives only zeros and is
// set to 1, releases its line. Every pin change is applied as line events, SCL first and
// then SDA when one command changes both, so a wrong pin order shows up as a stray start or
// stop condition. The DAC and the port expander follow the bus like real I2C slaves: they
// sample SDA on SCL rising, acknowledge by holding SDA low from the falling edge after the
// eighth bit to the falling edge after the ninth, and ignore everything after a refused
// byte until the next start or stop. Clocks above fast-mode I2C are not followed at all.
// The high byte (AC6 among it) is recorded and drives nothing the model follows.
//
// CBUS side: in CBUS bit-bang mode the mask's high nibble sets the directions of CBUS0-3,
// the low nibble their levels; CBUS0-2 are the synthesizer's clock, data and latch enable
// (undriven, they read low), CBUS3 is the sense line. The synthesizer shifts data in on
// the clock's rising edge, most significant bit first, into a 24-bit register, and loads
// the register into the latch its two low bits select on LE rising. A data change in the
// same pin write as a rising clock has no set-up time, so the level before the write is
// shifted in.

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
constexpr size_t kMaxDecodedEntries = 4096;
constexpr size_t kMaxTransactionBytes = 4096;
constexpr size_t kReceiveQueueBytes = 65536;  // answers beyond this are lost
constexpr size_t kListTextBytes = 64;         // FT_ListDevices' text buffer
constexpr const char* kDeviceDescription = "ZUM7700 FRONT END";

// The pins of the low data bus.
constexpr uint8_t kSclPin = 0x01;     // AD0
constexpr uint8_t kSdaOutPin = 0x02;  // AD1

// MPSSE opcodes of the subset.
enum MpsseOpcode : uint8_t {
    kSetLowPins = 0x80,
    kSetHighPins = 0x82,
    kClockBytesOutFalling = 0x11,
    kClockBitsInRising = 0x22,
    kSendImmediate = 0x87,
    kLoopbackOn = 0x84,
    kLoopbackOff = 0x85,
    kSetDivisor = 0x86,
    kDivideBy5Off = 0x8A,
    kDivideBy5On = 0x8B,
    kThreePhaseOn = 0x8C,
    kThreePhaseOff = 0x8D,
    kAdaptiveOn = 0x96,
    kAdaptiveOff = 0x97,
    kDriveZeroOnly = 0x9E,
};
constexpr uint8_t kBadCommandReply = 0xFA;

// Length of the MPSSE command at the start of `bytes`, or 0 while it is incomplete. A byte
// outside the subset is a one-byte bad command.
size_t MpsseCommandLength(const uint8_t* bytes, size_t available) {
    size_t length = 1;
    switch (bytes[0]) {
        case kSetLowPins:
        case kSetHighPins:
        case kSetDivisor:
        case kDriveZeroOnly:
            length = 3;
            break;
        case kClockBitsInRising:
            length = 2;
            break;
        case kClockBytesOutFalling:
            if (available < 3) return 0;
            length = 3 + 1 + (bytes[1] | (size_t{bytes[2]} << 8));
            break;
        default:
            break;
    }
    return available >= length ? length : 0;
}

template <typename T>
void PushCapped(std::deque<T>& log, T entry, size_t cap) {
    if (log.size() >= cap) log.pop_front();
    log.push_back(std::move(entry));
}

enum class I2cTarget { kNone, kDac, kExpander };
enum class DacCommand { kFastWrite, kSetUp, kOther };

}  // namespace

class SimFrontEnd::Model {
  public:
    // ---- FT_* calls; each records itself ----

    FtStatus ListDevices(void* arg1, void* arg2, uint32_t flags) {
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

    FtStatus Open(int device_index, FtHandle* handle) {
        SimFtdiCall call{.function = FtFunction::kOpen, .args = {device_index}};
        if (Injected(call.function)) return Finish(std::move(call), kFtIoError);
        if (handle == nullptr) return Finish(std::move(call), kFtInvalidParameter);
        if (device_index < 0 || static_cast<size_t>(device_index) >= serials_.size()) {
            return Finish(std::move(call), kFtDeviceNotFound);
        }
        if (opened_index_ >= 0) return Finish(std::move(call), kFtDeviceNotOpened);
        opened_index_ = device_index;
        state_.device_open = true;
        *handle = Handle();
        return Finish(std::move(call), kFtOk);
    }

    FtStatus ResetDevice(FtHandle handle) {
        SimFtdiCall call{.function = FtFunction::kResetDevice};
        if (const auto refused = Refuse(call.function, handle)) {
            return Finish(std::move(call), *refused);
        }
        // The device drops a half-received command and restarts a stalled engine; answers
        // already queued stay until they are read.
        ++port_.resets;
        pending_.clear();
        engine_stalled_ = false;
        return Finish(std::move(call), kFtOk);
    }

    FtStatus GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) {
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

    FtStatus Read(FtHandle handle, void* buffer, uint32_t bytes_to_read, uint32_t* bytes_read) {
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

    FtStatus Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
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
        if (port_.bit_mode == kFtBitModeMpsse) FeedMpsse(bytes, taken);
        *bytes_written = taken;
        return Finish(std::move(call), kFtOk);
    }

    FtStatus SetUsbParameters(FtHandle handle, uint32_t in_bytes, uint32_t out_bytes) {
        SimFtdiCall call{.function = FtFunction::kSetUsbParameters, .args = {in_bytes, out_bytes}};
        // The receive transfer size must be a multiple of 64 from 64 to 64 KiB; the send
        // size is taken as it is (the device does not use it).
        const bool bad = in_bytes < 64 || in_bytes > 65536 || in_bytes % 64 != 0;
        if (const auto refused = Refuse(call.function, handle, bad)) {
            return Finish(std::move(call), *refused);
        }
        port_.usb_in_transfer_bytes = in_bytes;
        port_.usb_out_transfer_bytes = out_bytes;
        return Finish(std::move(call), kFtOk);
    }

    FtStatus SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable, uint8_t error_char,
                      uint8_t error_enable) {
        SimFtdiCall call{.function = FtFunction::kSetChars,
                         .args = {event_char, event_enable, error_char, error_enable}};
        if (const auto refused = Refuse(call.function, handle)) {
            return Finish(std::move(call), *refused);
        }
        port_.chars = {event_char, event_enable, error_char, error_enable};
        return Finish(std::move(call), kFtOk);
    }

    FtStatus SetTimeouts(FtHandle handle, uint32_t read_timeout_ms, uint32_t write_timeout_ms) {
        SimFtdiCall call{.function = FtFunction::kSetTimeouts,
                         .args = {read_timeout_ms, write_timeout_ms}};
        if (const auto refused = Refuse(call.function, handle)) {
            return Finish(std::move(call), *refused);
        }
        port_.read_timeout_ms = read_timeout_ms;
        port_.write_timeout_ms = write_timeout_ms;
        return Finish(std::move(call), kFtOk);
    }

    FtStatus SetLatencyTimer(FtHandle handle, uint8_t latency_ms) {
        SimFtdiCall call{.function = FtFunction::kSetLatencyTimer, .args = {latency_ms}};
        if (const auto refused = Refuse(call.function, handle, latency_ms < 2)) {
            return Finish(std::move(call), *refused);
        }
        port_.latency_ms = latency_ms;
        return Finish(std::move(call), kFtOk);
    }

    FtStatus SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
        SimFtdiCall call{.function = FtFunction::kSetBitMode, .args = {mask, mode}};
        if (const auto refused = Refuse(call.function, handle)) {
            return Finish(std::move(call), *refused);
        }
        port_.bit_mode = mode;
        port_.bit_mask = mask;
        if (mode == kFtBitModeMpsse) {
            // Entering MPSSE mode (again) starts the engine from its power-on set-up with
            // every data-bus pin an input.
            mpsse_ = SimMpsseSetup{};
            pending_.clear();
            engine_stalled_ = false;
            SetLowPins(0xFF, 0x00);
        } else {
            // Any other mode gives the data bus back to its serial-port functions: both I2C
            // lines are released, and the engine's set-up is lost.
            pending_.clear();
            engine_stalled_ = false;
            SetLowPins(0xFF, 0x00);
        }
        if (mode == kFtBitModeCbusBitBang) WriteCbus(mask);
        return Finish(std::move(call), kFtOk);
    }

    FtStatus GetBitMode(FtHandle handle, uint8_t* pins) {
        SimFtdiCall call{.function = FtFunction::kGetBitMode};
        if (const auto refused = Refuse(call.function, handle, pins == nullptr)) {
            return Finish(std::move(call), *refused);
        }
        *pins = port_.bit_mode == kFtBitModeCbusBitBang ? CbusLevels() : DataBusLevels();
        call.bytes = {*pins};
        return Finish(std::move(call), kFtOk);
    }

    // ---- configuration and inspection ----

    std::vector<std::string> serials_{kFrontEndSerialNumber};
    SimFrontEndFaults faults_;
    bool sense_high_ = false;
    int opened_index_ = -1;
    SimFtdiPortSettings port_;
    SimMpsseSetup mpsse_;
    FrontEndAnalogState state_;

    std::deque<SimFtdiCall> calls_;
    std::array<uint64_t, kFtFunctionCount> call_counts_{};
    std::deque<SimI2cTransaction> i2c_log_;
    std::optional<SimI2cTransaction> open_transaction_;
    std::deque<SimSynthWord> synth_log_;

  private:
    FtHandle Handle() { return &handle_token_; }

    bool Injected(FtFunction function) {
        int& remaining = faults_.failing_calls[static_cast<size_t>(function)];
        if (remaining == 0) return false;
        if (remaining > 0) --remaining;
        return true;
    }

    // The status a call on a handle fails with before it does anything, if it fails.
    std::optional<FtStatus> Refuse(FtFunction function, FtHandle handle,
                                   bool bad_parameter = false) {
        if (Injected(function)) return kFtIoError;
        if (opened_index_ < 0 || handle != Handle()) return kFtInvalidHandle;
        if (bad_parameter) return kFtInvalidParameter;
        return std::nullopt;
    }

    FtStatus Finish(SimFtdiCall call, FtStatus status) {
        call.status = status;
        ++call_counts_[static_cast<size_t>(call.function)];
        PushCapped(calls_, std::move(call), kMaxRecordedCalls);
        return status;
    }

    // ---- MPSSE engine ----

    void FeedMpsse(const uint8_t* bytes, size_t count) {
        if (engine_stalled_) return;  // a stalled engine takes nothing more in
        pending_.insert(pending_.end(), bytes, bytes + count);
        size_t done = 0;
        while (done < pending_.size() && !engine_stalled_) {
            const size_t length =
                MpsseCommandLength(pending_.data() + done, pending_.size() - done);
            if (length == 0) break;
            Execute(pending_.data() + done, length);
            done += length;
        }
        if (engine_stalled_) done = pending_.size();
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    }

    void Execute(const uint8_t* command, size_t length) {
        ++command_slot_;
        switch (command[0]) {
            case kSetLowPins:
                mpsse_.low_value = command[1];
                mpsse_.low_direction = command[2];
                SetLowPins(command[1], command[2]);
                break;
            case kSetHighPins:
                mpsse_.high_value = command[1];
                mpsse_.high_direction = command[2];
                break;
            case kClockBytesOutFalling:
                ClockBytesOut(command + 3, length - 3);
                break;
            case kClockBitsInRising:
                ClockBitsIn(command[1] + 1);
                break;
            case kSendImmediate:
                ++mpsse_.send_immediates;
                break;
            case kLoopbackOn:
            case kLoopbackOff:
                mpsse_.loopback = command[0] == kLoopbackOn;
                break;
            case kSetDivisor:
                mpsse_.divisor = static_cast<uint16_t>(command[1] | (command[2] << 8));
                break;
            case kDivideBy5Off:
            case kDivideBy5On:
                mpsse_.divide_by_5 = command[0] == kDivideBy5On;
                break;
            case kThreePhaseOn:
            case kThreePhaseOff:
                mpsse_.three_phase_clocking = command[0] == kThreePhaseOn;
                break;
            case kAdaptiveOn:
            case kAdaptiveOff:
                mpsse_.adaptive_clocking = command[0] == kAdaptiveOn;
                break;
            case kDriveZeroOnly:
                mpsse_.drive_zero_low = command[1];
                mpsse_.drive_zero_high = command[2];
                UpdateLines();  // a pin set to 1 may now release its line
                break;
            default:
                ++mpsse_.bad_commands;
                if (!faults_.no_echo) QueueReply({kBadCommandReply, command[0]});
                break;
        }
    }

    // The return clock (AD7) is not wired, so with adaptive clocking on the engine waits
    // for it for ever: the clocking command and everything after it until the next reset or
    // mode change are lost, and nothing answers.
    bool StallsOnClocking() {
        if (mpsse_.adaptive_clocking) engine_stalled_ = true;
        return engine_stalled_;
    }

    void ClockBytesOut(const uint8_t* data, size_t count) {
        if (StallsOnClocking()) return;
        SlavesFollow follow(*this);
        for (size_t i = 0; i < count; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                SetPin(kSdaOutPin, ((data[i] >> bit) & 1) != 0);
                SetPin(kSclPin, true);
                SetPin(kSclPin, false);
            }
        }
    }

    void ClockBitsIn(int bits) {
        if (StallsOnClocking()) return;
        SlavesFollow follow(*this);
        for (int i = 0; i < bits; ++i) {
            SetPin(kSclPin, true);
            const bool level = mpsse_.loopback ? (pin_value_ & kSdaOutPin) != 0 : sda_;
            read_shift_ = static_cast<uint8_t>((read_shift_ << 1) | (level ? 1 : 0));
            SetPin(kSclPin, false);
        }
        // Bits enter the shift register at bit 0; the bits above keep what it held before.
        QueueReply({read_shift_});
    }

    void QueueReply(std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) {
            if (rx_.size() < kReceiveQueueBytes) rx_.push_back(b);
        }
        polls_until_visible_ = std::max(faults_.reply_delay_polls, 0);
    }

    // While a clocking command runs faster than the slaves can follow, they see none of
    // its edges.
    class SlavesFollow {
      public:
        explicit SlavesFollow(Model& model) : model_(model) {
            model_.slaves_blind_ = model_.mpsse_.ClockHz() > kI2cMaxSclHz;
        }
        ~SlavesFollow() { model_.slaves_blind_ = false; }
        SlavesFollow(const SlavesFollow&) = delete;
        SlavesFollow& operator=(const SlavesFollow&) = delete;

      private:
        Model& model_;
    };

    // ---- I2C lines ----

    void SetLowPins(uint8_t value, uint8_t direction) {
        pin_value_ = value;
        pin_direction_ = direction;
        UpdateLines();
    }

    void SetPin(uint8_t pin, bool high) {
        pin_value_ = static_cast<uint8_t>(high ? (pin_value_ | pin) : (pin_value_ & ~pin));
        UpdateLines();
    }

    bool SclLevel() const { return (pin_direction_ & kSclPin) == 0 || (pin_value_ & kSclPin); }

    bool SdaLevel() const {
        if ((pin_direction_ & kSdaOutPin) == 0) return !slave_holds_sda_;
        if ((pin_value_ & kSdaOutPin) == 0) return false;
        if ((mpsse_.drive_zero_low & kSdaOutPin) != 0) return !slave_holds_sda_;
        return true;  // driven high against the slave: the master's driver wins
    }

    uint8_t DataBusLevels() const {
        uint8_t levels = static_cast<uint8_t>((pin_value_ & pin_direction_) | ~pin_direction_);
        levels = static_cast<uint8_t>((levels & ~0x07) | (scl_ ? 0x01 : 0) | (sda_ ? 0x06 : 0));
        return levels;
    }

    void UpdateLines() {
        const bool scl = SclLevel();
        if (scl != scl_) {
            scl_ = scl;
            if (!slaves_blind_ && scl_) OnSclRise();
            if (!slaves_blind_ && !scl_) OnSclFall();
        }
        const bool sda = SdaLevel();  // after the slave's answer to the clock edge
        if (sda != sda_) {
            sda_ = sda;
            if (!slaves_blind_ && scl_ && sda_) OnStop();
            if (!slaves_blind_ && scl_ && !sda_) OnStart();
        }
    }

    // ---- I2C slaves ----

    void OnStart() {
        CloseTransaction(false);
        open_transaction_ = SimI2cTransaction{};
        start_slot_ = command_slot_;
        start_hold_pending_ = true;
        receiving_ = true;
        bits_ = 0;
        byte_index_ = 0;
        target_ = I2cTarget::kNone;
        slave_holds_sda_ = false;
    }

    void OnStop() {
        if (open_transaction_) {
            open_transaction_->stop_setup_commands = command_slot_ - scl_rise_slot_;
            CloseTransaction(true);
        }
        receiving_ = false;
        slave_holds_sda_ = false;
    }

    void OnSclRise() {
        scl_rise_slot_ = command_slot_;
        if (receiving_ && bits_ < 8) {
            shift_ = static_cast<uint8_t>((shift_ << 1) | (sda_ ? 1 : 0));
            ++bits_;
        }
    }

    void OnSclFall() {
        if (start_hold_pending_ && open_transaction_) {
            open_transaction_->start_hold_commands = command_slot_ - start_slot_;
        }
        start_hold_pending_ = false;
        if (!receiving_) return;
        if (bits_ == 8) {
            ByteReceived(shift_);
            bits_ = 9;
        } else if (bits_ == 9) {
            slave_holds_sda_ = false;  // end of the acknowledge clock
            bits_ = 0;
            ++byte_index_;
        }
    }

    void ByteReceived(uint8_t byte) {
        SimI2cTransaction& t = *open_transaction_;
        if (t.bytes.size() < kMaxTransactionBytes) t.bytes.push_back(byte);
        if (byte_index_ == 0) {
            t.scl_hz = mpsse_.ClockHz();
            // Only writes are part of the front end's use; read addresses are not answered.
            if (byte == kDacAddress && !faults_.dac_absent) target_ = I2cTarget::kDac;
            if (byte == kExpanderAddress && !faults_.expander_absent) {
                target_ = I2cTarget::kExpander;
            }
        }
        const bool refused = target_ == I2cTarget::kNone ||
                             faults_.refused_byte_position == static_cast<int>(byte_index_);
        if (refused) {
            receiving_ = false;  // the slave ignores the bus until the next start or stop
            return;
        }
        slave_holds_sda_ = true;
        ++t.acknowledged;
        if (byte_index_ == 0) return;
        const size_t data_index = byte_index_ - 1;
        if (target_ == I2cTarget::kDac) DacByte(data_index, byte);
        if (target_ == I2cTarget::kExpander) ExpanderByte(data_index, byte);
    }

    void CloseTransaction(bool stopped) {
        if (!open_transaction_) return;
        open_transaction_->stopped = stopped;
        if (open_transaction_->acknowledged > 0) ++state_.i2c_transactions;
        PushCapped(i2c_log_, std::move(*open_transaction_), kMaxDecodedEntries);
        open_transaction_.reset();
    }

    // The DAC: the first data byte's two top bits select the command. 00: fast write, pairs
    // of (power-down bits 5-4 and value bits 11-8, value bits 7-0) for channels A to D in
    // turn. 01: set-up write, triplets of (channel in bits 2-1, reference and gain bits 7-4
    // with value bits 11-8, value bits 7-0); the first triplet's first byte is the command
    // itself. Other commands are acknowledged and change nothing. Each value takes effect
    // when its last byte is acknowledged.
    void DacByte(size_t index, uint8_t byte) {
        if (index == 0) {
            const int top = byte >> 6;
            dac_command_ = top == 0   ? DacCommand::kFastWrite
                           : top == 1 ? DacCommand::kSetUp
                                      : DacCommand::kOther;
        }
        switch (dac_command_) {
            case DacCommand::kFastWrite:
                if (index % 2 == 0) {
                    dac_upper_ = byte;
                } else {
                    const size_t channel = (index / 2) % 4;
                    state_.dac_values[channel] = DacValue(dac_upper_, byte);
                }
                break;
            case DacCommand::kSetUp:
                if (index % 3 == 0) {
                    dac_channel_ = (byte >> 1) & 0x03;
                } else if (index % 3 == 1) {
                    dac_upper_ = byte;
                } else {
                    state_.dac_values[dac_channel_] = DacValue(dac_upper_, byte);
                    state_.dac_configured_channels |= static_cast<uint8_t>(1u << dac_channel_);
                }
                break;
            case DacCommand::kOther:
                break;
        }
    }

    static uint16_t DacValue(uint8_t upper, uint8_t lower) {
        return static_cast<uint16_t>(((upper & 0x0F) << 8) | lower);
    }

    // The port expander: data bytes go to port 0 and port 1 in turn.
    void ExpanderByte(size_t index, uint8_t byte) {
        (index % 2 == 0 ? state_.expander_outputs : state_.expander_port1_outputs) = byte;
    }

    // ---- CBUS and the synthesizer ----

    bool CbusLevel(int pin) const {
        if (((cbus_direction_ >> pin) & 1) != 0) return ((cbus_value_ >> pin) & 1) != 0;
        return pin == 3 && sense_high_;
    }

    uint8_t CbusLevels() const {
        uint8_t levels = 0;
        for (int pin = 0; pin < 4; ++pin) {
            if (CbusLevel(pin)) levels |= static_cast<uint8_t>(1u << pin);
        }
        return levels;
    }

    void WriteCbus(uint8_t mask) {
        cbus_direction_ = static_cast<uint8_t>(mask >> 4);
        cbus_value_ = static_cast<uint8_t>(mask & 0x0F);
        const bool clock = CbusLevel(0);
        const bool data = CbusLevel(1);
        const bool latch_enable = CbusLevel(2);
        if (clock && !synth_clock_) {
            synth_shift_ = ((synth_shift_ << 1) | (synth_data_ ? 1u : 0u)) & 0xFFFFFFu;
            ++synth_clocks_;
        }
        if (latch_enable && !synth_latch_enable_) LatchSynthesizerWord();
        synth_clock_ = clock;
        synth_data_ = data;
        synth_latch_enable_ = latch_enable;
    }

    void LatchSynthesizerWord() {
        const uint32_t word = synth_shift_;
        const uint32_t kind = word & 0x3;
        switch (kind) {
            case 0:
                state_.synth_reference_latch = word;
                break;
            case 1:
                state_.synth_n_latch = word;
                break;
            case 2:
                state_.synth_function_latch = word;
                break;
            default:
                state_.synth_init_latch = word;
                state_.synth_function_latch = (word & ~0x3u) | 0x2u;
                break;
        }
        state_.synth_latches_written |= static_cast<uint8_t>(1u << kind);
        ++state_.synth_latch_count;
        state_.synth_last_word_clocks = synth_clocks_;
        PushCapped(synth_log_, SimSynthWord{.word = word, .clocks = synth_clocks_},
                   kMaxDecodedEntries);
        synth_clocks_ = 0;
    }

    char handle_token_ = 0;  // its address is the handle

    // USB side.
    std::deque<uint8_t> rx_;
    int polls_until_visible_ = 0;
    std::vector<uint8_t> pending_;  // an incomplete MPSSE command
    bool engine_stalled_ = false;

    // Data-bus pins and the I2C lines.
    uint8_t pin_value_ = 0xFF;
    uint8_t pin_direction_ = 0x00;
    bool scl_ = true;
    bool sda_ = true;
    uint8_t read_shift_ = 0;
    bool slaves_blind_ = false;
    uint32_t command_slot_ = 0;  // MPSSE commands executed: the clock of the I2C timing

    // The addressed slave.
    bool receiving_ = false;
    int bits_ = 0;
    uint8_t shift_ = 0;
    size_t byte_index_ = 0;
    I2cTarget target_ = I2cTarget::kNone;
    bool slave_holds_sda_ = false;
    uint32_t start_slot_ = 0;
    uint32_t scl_rise_slot_ = 0;
    bool start_hold_pending_ = false;
    DacCommand dac_command_ = DacCommand::kOther;
    uint8_t dac_upper_ = 0;
    size_t dac_channel_ = 0;

    // CBUS pins and the synthesizer's interface.
    uint8_t cbus_direction_ = 0;
    uint8_t cbus_value_ = 0;
    bool synth_clock_ = false;
    bool synth_data_ = false;
    bool synth_latch_enable_ = false;
    uint32_t synth_shift_ = 0;
    uint32_t synth_clocks_ = 0;
};

SimFrontEnd::SimFrontEnd() : model_(std::make_unique<Model>()) {}
SimFrontEnd::~SimFrontEnd() = default;

FtStatus SimFrontEnd::FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->ListDevices(arg1, arg2, flags);
}

FtStatus SimFrontEnd::FT_Open(int device_index, FtHandle* handle) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->Open(device_index, handle);
}

FtStatus SimFrontEnd::FT_ResetDevice(FtHandle handle) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->ResetDevice(handle);
}

FtStatus SimFrontEnd::FT_GetQueueStatus(FtHandle handle, uint32_t* rx_bytes) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->GetQueueStatus(handle, rx_bytes);
}

FtStatus SimFrontEnd::FT_Read(FtHandle handle, void* buffer, uint32_t bytes_to_read,
                              uint32_t* bytes_read) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->Read(handle, buffer, bytes_to_read, bytes_read);
}

FtStatus SimFrontEnd::FT_Write(FtHandle handle, const void* buffer, uint32_t bytes_to_write,
                               uint32_t* bytes_written) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->Write(handle, buffer, bytes_to_write, bytes_written);
}

FtStatus SimFrontEnd::FT_SetUSBParameters(FtHandle handle, uint32_t in_transfer_bytes,
                                          uint32_t out_transfer_bytes) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->SetUsbParameters(handle, in_transfer_bytes, out_transfer_bytes);
}

FtStatus SimFrontEnd::FT_SetChars(FtHandle handle, uint8_t event_char, uint8_t event_enable,
                                  uint8_t error_char, uint8_t error_enable) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->SetChars(handle, event_char, event_enable, error_char, error_enable);
}

FtStatus SimFrontEnd::FT_SetTimeouts(FtHandle handle, uint32_t read_timeout_ms,
                                     uint32_t write_timeout_ms) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->SetTimeouts(handle, read_timeout_ms, write_timeout_ms);
}

FtStatus SimFrontEnd::FT_SetLatencyTimer(FtHandle handle, uint8_t latency_ms) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->SetLatencyTimer(handle, latency_ms);
}

FtStatus SimFrontEnd::FT_SetBitMode(FtHandle handle, uint8_t mask, uint8_t mode) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->SetBitMode(handle, mask, mode);
}

FtStatus SimFrontEnd::FT_GetBitMode(FtHandle handle, uint8_t* pins) {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->GetBitMode(handle, pins);
}

FrontEndAnalogState SimFrontEnd::Snapshot() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->state_;
}

void SimFrontEnd::SetDeviceSerialNumbers(std::vector<std::string> serial_numbers) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->serials_ = std::move(serial_numbers);
}

void SimFrontEnd::InjectFaults(const SimFrontEndFaults& faults) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->faults_ = faults;
}

void SimFrontEnd::SetSenseLine(bool high) {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->sense_high_ = high;
}

int SimFrontEnd::OpenedIndex() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->opened_index_;
}

SimFtdiPortSettings SimFrontEnd::PortSettings() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->port_;
}

SimMpsseSetup SimFrontEnd::MpsseSetup() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->mpsse_;
}

std::vector<SimFtdiCall> SimFrontEnd::Calls() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return {model_->calls_.begin(), model_->calls_.end()};
}

uint64_t SimFrontEnd::CallCount(FtFunction function) const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return model_->call_counts_[static_cast<size_t>(function)];
}

void SimFrontEnd::ClearCalls() {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->calls_.clear();
    model_->call_counts_ = {};
}

std::vector<SimI2cTransaction> SimFrontEnd::I2cTransactions() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    std::vector<SimI2cTransaction> log(model_->i2c_log_.begin(), model_->i2c_log_.end());
    if (model_->open_transaction_) log.push_back(*model_->open_transaction_);
    return log;
}

std::vector<SimSynthWord> SimFrontEnd::SynthWords() const {
    std::lock_guard model_lock(SimFrontEndMutex);
    return {model_->synth_log_.begin(), model_->synth_log_.end()};
}

void SimFrontEnd::ClearDecoded() {
    std::lock_guard model_lock(SimFrontEndMutex);
    model_->i2c_log_.clear();
    model_->synth_log_.clear();
}

SynthesizerSetting DecodeSynthesizer(const FrontEndAnalogState& state, double reference_hz) {
    const uint32_t reference = state.synth_reference_latch;
    const uint32_t n = state.synth_n_latch;
    const uint32_t function = state.synth_function_latch;
    SynthesizerSetting s;
    s.r_counter = static_cast<uint16_t>((reference >> 2) & 0x3FFF);
    s.a_counter = static_cast<uint8_t>((n >> 2) & 0x3F);
    s.b_counter = static_cast<uint16_t>((n >> 8) & 0x1FFF);
    s.prescaler = static_cast<uint8_t>((function >> 22) & 0x3);
    s.muxout = static_cast<uint8_t>((function >> 4) & 0x7);
    s.positive_polarity = ((function >> 7) & 1) != 0;
    s.counter_reset = ((function >> 2) & 1) != 0;
    s.powered_down = ((function >> 3) & 1) != 0;
    s.charge_pump_three_state = ((function >> 8) & 1) != 0;

    const uint8_t written = state.synth_latches_written;
    const bool all_latches = (written & 0x1) != 0 && (written & 0x2) != 0 && (written & 0xC) != 0;
    const bool locks = all_latches && s.r_counter != 0 && s.b_counter >= 3 &&
                       s.b_counter >= s.a_counter && !s.counter_reset && !s.powered_down &&
                       !s.charge_pump_three_state && s.positive_polarity;
    if (locks) {
        const double modulus = 8.0 * (1 << s.prescaler);
        s.output_hz = (modulus * s.b_counter + s.a_counter) * reference_hz / s.r_counter;
    }
    return s;
}

}  // namespace zum::sim
