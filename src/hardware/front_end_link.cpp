#include "hardware/front_end_link.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hardware/i2c_sequences.h"

namespace zum::hardware {
namespace {

// A device count beyond what the 16-bit index of FT_Open can name is not a real list; the
// walk stops there rather than asking billions of indices of a broken library.
constexpr uint32_t kMaxListedDevices = 0x7FFF;

}  // namespace

FrontEndLink::FrontEndLink(FtdiDevice& device, platform::Sleeper& sleeper,
                           const store::GeneralParams& params)
    : device_(device),
      sleeper_(sleeper),
      params_(params),
      output_(kLinkBufferBytes, 0),
      input_(kLinkBufferBytes, 0) {}

int FrontEndLink::FindFrontEndDevice() {
    uint32_t count = 0;
    if (device_.FT_ListDevices(&count, nullptr, kFtListNumberOnly) != kFtOk) return -1;
    int found = -1;
    const uint32_t listed = std::min(count, kMaxListedDevices);
    for (uint32_t index = 0; index < listed; ++index) {
        std::array<char, kFtListTextBytes> serial{};
        const FtStatus status = device_.FT_ListDevices(FtListIndex(index), serial.data(),
                                                       kFtListByIndex | kFtOpenBySerialNumber);
        if (status != kFtOk) continue;
        // Nine letters and the terminating zero: a longer serial number does not match.
        if (std::memcmp(serial.data(), kFrontEndSerial, kFrontEndSerialCompareBytes) == 0) {
            found = static_cast<int>(index);
        }
    }
    return found;
}

bool FrontEndLink::Open(int device_index) {
    FtHandle handle = nullptr;
    const int index = static_cast<int16_t>(device_index);
    if (device_.FT_Open(index, &handle) != kFtOk || handle == nullptr) return false;
    handle_ = handle;
    output_count_ = 0;  // nothing written on this handle yet: the first sync sends AA alone
    return true;
}

bool FrontEndLink::WriteOutput(uint32_t count) {
    output_count_ = count;
    bytes_written_ = 0;
    const FtStatus status = device_.FT_Write(handle_, output_.data(), count, &bytes_written_);
    return status == kFtOk && bytes_written_ == count;
}

bool FrontEndLink::WriteSequence(std::span<const uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), output_.begin());
    return WriteOutput(static_cast<uint32_t>(bytes.size()));
}

uint32_t FrontEndLink::PollReceiveQueue(uint32_t wanted) {
    for (int poll = 0; poll < kAnswerPolls; ++poll) {
        queue_count_ = 0;
        if (device_.FT_GetQueueStatus(handle_, &queue_count_) != kFtOk) return 0;
        if (queue_count_ >= wanted) return queue_count_;
        sleeper_.SleepMs(kAnswerPollSleepMs);
    }
    return 0;
}

uint32_t FrontEndLink::ReadInput(uint32_t count) {
    bytes_read_ = 0;
    const uint32_t wanted = std::min(count, kLinkBufferBytes);
    if (device_.FT_Read(handle_, input_.data(), wanted, &bytes_read_) != kFtOk) bytes_read_ = 0;
    bytes_read_ = std::min(bytes_read_, wanted);
    return bytes_read_;
}

bool FrontEndLink::MpsseInit() {
    if (device_.FT_ResetDevice(handle_) != kFtOk) return false;

    queue_count_ = 0;
    if (device_.FT_GetQueueStatus(handle_, &queue_count_) == kFtOk && queue_count_ > 0) {
        ReadInput(queue_count_);  // stale answers, dropped
    }

    if (device_.FT_SetUSBParameters(handle_, kFtUsbInTransferBytes, kFtUsbOutTransferBytes) !=
            kFtOk ||
        device_.FT_SetChars(handle_, 0, 0, 0, 0) != kFtOk ||
        device_.FT_SetTimeouts(handle_, kFtReadTimeoutMs, kFtWriteTimeoutMs) != kFtOk ||
        device_.FT_SetLatencyTimer(handle_, kFtLatencyMs) != kFtOk ||
        device_.FT_SetBitMode(handle_, 0x00, kFtBitModeReset) != kFtOk ||
        device_.FT_SetBitMode(handle_, 0x00, kFtBitModeMpsse) != kFtOk) {
        return false;
    }

    // Synchronisation: the bad command goes behind the bytes of the previous write, which
    // are still at the start of the output buffer (none on the first call after opening).
    const uint32_t sync_count = std::min(output_count_, kLinkBufferBytes - 1);
    output_[sync_count] = kMpsseBadCommand;
    if (!WriteOutput(sync_count + 1)) return false;

    const uint32_t waiting = PollReceiveQueue(2);
    if (waiting == 0) {
        // No answer: an echo seen by an earlier set-up vouches for the link.
        if (!synchronised_) return false;
    } else {
        const uint32_t read = ReadInput(waiting);
        synchronised_ = false;
        if (ContainsBadCommandEcho(std::span<const uint8_t>(input_.data(), read))) {
            synchronised_ = true;
        } else {
            return false;
        }
    }

    if (!WriteSequence(kMpsseClockSetup)) return false;
    return WriteSequence(kMpsseClockDivisor);
}

void FrontEndLink::I2cPreamble() {
    WriteSequence(kI2cPreamble);
}

void FrontEndLink::I2cStart() {
    WriteSequence(I2cStartSequence());
}

void FrontEndLink::I2cStop() {
    WriteSequence(I2cStopSequence());
}

bool FrontEndLink::I2cWriteByte(uint8_t byte) {
    WriteSequence(I2cWriteByteSequence(byte));
    const uint32_t waiting = PollReceiveQueue(1);
    if (waiting == 0) return false;
    if (ReadInput(waiting) == 0) return false;
    return (input_[0] & 0x01) == 0;
}

bool FrontEndLink::DacInit() {
    I2cPreamble();
    I2cStart();
    if (!I2cWriteByte(kDacI2cAddress)) return false;
    for (size_t i = 0; i + 1 < kDacSetupBytes.size(); ++i) {
        if (!I2cWriteByte(kDacSetupBytes[i])) return false;
    }
    const bool acknowledged = I2cWriteByte(kDacSetupBytes.back());
    I2cStop();
    return acknowledged;
}

bool FrontEndLink::WriteDacValue(uint16_t value) {
    return I2cWriteByte(static_cast<uint8_t>((value >> 8) & 0x0F)) &&
           I2cWriteByte(static_cast<uint8_t>(value & 0xFF));
}

bool FrontEndLink::DacWrite(uint16_t dac_b, uint16_t dac_c, uint16_t dac_d) {
    I2cPreamble();
    I2cStart();
    if (!I2cWriteByte(kDacI2cAddress)) return false;
    for (const uint16_t value : {params_.DacChannelAValue, dac_b, dac_c, dac_d}) {
        if (!WriteDacValue(value)) return false;
    }
    I2cStop();
    return true;
}

bool FrontEndLink::ExpanderWrite(uint8_t port0, uint8_t port1) {
    I2cStop();
    I2cPreamble();
    I2cStart();
    for (const uint8_t byte : {kExpanderI2cAddress, port0, port1}) {
        if (!I2cWriteByte(byte)) return false;
    }
    I2cStop();
    return true;
}

int FrontEndLink::PllShiftWord(uint32_t word) {
    uint8_t pins = kCbusDirections;  // all three outputs low
    const auto write = [&](uint8_t value) {
        pins = value;
        return device_.FT_SetBitMode(handle_, pins, kFtBitModeCbusBitBang) == kFtOk;
    };
    if (!write(kCbusDirections)) return 1;
    for (int bit = kSynthesizerWordBits - 1; bit >= 0; --bit) {
        const bool one = ((word >> bit) & 1u) != 0;
        const auto data = static_cast<uint8_t>(one ? (pins | kCbusData) : (pins & ~kCbusData));
        if (!write(data)) return 1;
        if (!write(static_cast<uint8_t>(pins | kCbusClock))) return 1;
        if (!write(static_cast<uint8_t>(pins & ~kCbusClock))) return 1;
    }
    if (!write(static_cast<uint8_t>(pins | kCbusLatchEnable))) return 1;
    if (!write(static_cast<uint8_t>(pins & ~kCbusLatchEnable))) return 1;
    return 0;
}

bool FrontEndLink::ReadSense() {
    if (device_.FT_SetBitMode(handle_, kCbusDirections, kFtBitModeCbusBitBang) != kFtOk) {
        return false;
    }
    uint8_t levels = 0;
    if (device_.FT_GetBitMode(handle_, &levels) != kFtOk) return false;
    return (levels & kCbusSense) != 0;
}

}  // namespace zum::hardware
