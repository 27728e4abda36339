// The driver queries the server makes through Cmd_ExtIO: serial number, hardware
// information text, sample rates, and the raw query the open sequence uses.
//
// Called on the main thread: start-up (information text, sample rates), the open sequence
// (version, open error) and the identification commands (serial number, asked afresh for
// every reply). None of them prints; failures give the zeroed or default results below.
#pragma once

#include <array>
#include <cstdint>

#include "hardware/acquisition_driver.h"

namespace zum::hardware {

inline constexpr int kSerialNumberBytes = 32;
inline constexpr int kHardwareInfoTextBytes = 128;

// What one query code returned. The driver is not told the size of the buffer (length in
// is 0), so a driver that answers more than the code's documented size would write past a
// buffer of exactly that size: the query buffer has room to spare, and callers copy no more
// than they expect.
struct DriverAnswer {
    static constexpr int kCapacityBytes = 512;
    bool ok = false;     // the driver's result was nonzero
    int32_t length = 0;  // bytes the driver says it returned, as it said it (may be anything)
    std::array<uint8_t, kCapacityBytes> bytes{};  // zeroed before the call

    // Returned length clamped to [0, limit]: how many bytes a caller may take.
    int32_t UsableLength(int32_t limit) const;
};

// Runs one query code with a zeroed buffer and a length of 0.
DriverAnswer QueryDriver(AcquisitionDriver& driver, int code);

// Serial number, code 4: 32 bytes; bytes the driver did not return (failure or a short
// answer) are 0, an answer longer than 32 bytes is cut to 32.
std::array<uint8_t, kSerialNumberBytes> ReadSerialNumber(AcquisitionDriver& driver);

// Hardware information text, code 11: 128 bytes, zero unless the call succeeds, then the
// returned number of bytes (at most 128) copied in. Not necessarily zero-terminated when
// the driver returns all 128 bytes.
std::array<char, kHardwareInfoTextBytes> ReadHardwareInfoText(AcquisitionDriver& driver);

// The driver's two sampling rates in samples/s.
struct DriverSampleRates {
    float LowSampleRate = 0.0f;   // used below 150 kHz
    float HighSampleRate = 0.0f;  // every other frequency, and the start rate
};

// Code 28: both rates zero unless the call succeeds with a length of exactly 8, then the
// two floats of the answer, low first.
DriverSampleRates ReadDriverSampleRates(AcquisitionDriver& driver);

}  // namespace zum::hardware
