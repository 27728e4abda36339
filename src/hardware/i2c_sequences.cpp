#include "hardware/i2c_sequences.h"

namespace zum::hardware {
namespace {

constexpr uint8_t kSetLowPins = 0x80;
constexpr uint8_t kSetHighPins = 0x82;
constexpr uint8_t kLowDirections = 0xFB;   // AD2 (SDA read-back) an input, the rest outputs
constexpr uint8_t kHighDirections = 0x40;  // only AC6 an output

// Low-byte pin values: bit 0 SCL, bit 1 SDA.
constexpr uint8_t kSclHighSdaHigh = 0xFF;
constexpr uint8_t kSclHighSdaLow = 0xFD;
constexpr uint8_t kSclLowSdaLow = 0xFC;
constexpr uint8_t kSclLowSdaReleased = 0xFE;

// Each pin state of a start or stop condition is written this many times.
constexpr size_t kConditionRepeats = 4;

template <size_t N>
size_t AppendPinState(std::array<uint8_t, N>& out, size_t at, uint8_t low_value) {
    for (size_t i = 0; i < kConditionRepeats; ++i) {
        out[at++] = kSetLowPins;
        out[at++] = low_value;
        out[at++] = kLowDirections;
    }
    return at;
}

template <size_t N>
size_t AppendHighByte(std::array<uint8_t, N>& out, size_t at, uint8_t high_value) {
    out[at++] = kSetHighPins;
    out[at++] = high_value;
    out[at++] = kHighDirections;
    return at;
}

}  // namespace

bool ContainsBadCommandEcho(std::span<const uint8_t> received) {
    for (size_t i = 0; i + 1 < received.size(); ++i) {
        if (received[i] == kMpsseBadCommandEcho && received[i + 1] == kMpsseBadCommand) {
            return true;
        }
    }
    return false;
}

std::array<uint8_t, kI2cStartBytes> I2cStartSequence() {
    std::array<uint8_t, kI2cStartBytes> out{};
    size_t at = AppendPinState(out, 0, kSclHighSdaLow);
    at = AppendPinState(out, at, kSclLowSdaLow);
    AppendHighByte(out, at, 0xBF);  // AC6 low
    return out;
}

std::array<uint8_t, kI2cStopBytes> I2cStopSequence() {
    std::array<uint8_t, kI2cStopBytes> out{};
    size_t at = AppendPinState(out, 0, kSclLowSdaLow);
    at = AppendPinState(out, at, kSclHighSdaLow);
    at = AppendPinState(out, at, kSclHighSdaHigh);
    AppendHighByte(out, at, 0xFF);  // AC6 back high
    return out;
}

std::array<uint8_t, kI2cWriteByteBytes> I2cWriteByteSequence(uint8_t byte) {
    // clang-format off
    return {
        0x11, 0x00, 0x00, byte,                           // one byte out on the falling edge
        kSetLowPins, kSclLowSdaReleased, kLowDirections,  // SDA released for the acknowledge
        0x22, 0x00,                                       // one bit in on the rising edge
        0x87,                                             // send immediate
    };
    // clang-format on
}

}  // namespace zum::hardware
