// The operating modes a sweep or calibration table sets, and the detectors of the detector
// mask. Used by the command groups, the engine and the client.
#pragma once

#include <cstdint>

namespace zum::protocol {

// The byte OperatingMode of a sweep or calibration table. Any other value leaves the
// receiver idle.
enum class OperatingMode : uint8_t {
    kManual = 1,            // tunes like a continuous sweep, no processing
    kSingleSweep = 3,       // the table once, then SweepDone
    kContinuousSweep = 4,   // the table over and over
    kCalibrationSweep = 5,  // one slice per entry, stepped by the client
    kFixedList = 6,         // the nine built-in centres, peak detector, 100 ms
};

constexpr uint8_t ModeByte(OperatingMode mode) {
    return static_cast<uint8_t>(mode);
}
// Lets the mode byte of the engine's record be compared with a named mode.
constexpr bool operator==(uint8_t mode_byte, OperatingMode mode) {
    return mode_byte == ModeByte(mode);
}

// The bits of the detector mask.
enum class Detector : uint16_t {
    kPeak = 0x01,
    kQuasiPeak = 0x02,
    kAverage = 0x04,
    kRms = 0x08,
    kRmsAverage = 0x10,
};

constexpr uint16_t DetectorBit(Detector detector) {
    return static_cast<uint16_t>(detector);
}
// Every detector a mask may select (peak .. RMS-average).
inline constexpr uint16_t kAllDetectorBits = 0x1F;

}  // namespace zum::protocol
