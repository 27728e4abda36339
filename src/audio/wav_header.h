// The 316-byte header image of a recording file ("M5130.wav"): RIFF/WAVE with a PCM format
// chunk for two-channel 24-bit frames (I and Q), an "auxi" chunk with the start time and the
// centre frequency, a "tesk" chunk of the system's own, and the "data" chunk's head.
//
// Pure functions over bytes, little-endian through byte_order.h. The recording (recording.h)
// builds the image at the start and writes it, with the sizes filled in, at the stop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/utc_clock.h"

namespace zum::audio {

inline constexpr size_t kRecordingHeaderBytes = 316;
using RecordingHeader = std::array<uint8_t, kRecordingHeaderBytes>;

// Offsets of the fields the recording fills in.
inline constexpr size_t kRiffSizeOffset = 4;
inline constexpr size_t kSampleRateOffset = 24;
inline constexpr size_t kStartTimeOffset = 44;
inline constexpr size_t kStopTimeOffset = 60;
inline constexpr size_t kCentreFreqOffset = 76;
inline constexpr size_t kDataSizeOffset = 312;

// Bytes of one frame (I then Q, 24 bits each) and of one acquisition block of 12288 frames.
inline constexpr uint32_t kRecordingFrameBytes = 6;
inline constexpr uint32_t kRecordingBlockFrames = 12288;
inline constexpr uint32_t kRecordingBlockBytes = kRecordingFrameBytes * kRecordingBlockFrames;
// Blocks one file takes at most: 1 GiB of sample data, 14 563 blocks.
inline constexpr uint32_t kRecordingBlockLimit = (uint32_t{1} << 20) * 1024 / kRecordingBlockBytes;
static_assert(kRecordingBlockLimit == 14563);

// A UTC date and time as eight unsigned 16-bit values (year, month, day of the week with 0
// for Sunday, day, hour, minute, second, milliseconds): the system clock's own reading.
using RecordingTime = platform::UtcClockReading;

// The current UTC date and time.
RecordingTime CurrentUtcTime();

// The header image as the start of a recording prepares it: chunk identifiers and fixed
// sizes, the format fields from `sample_rate_hz` (truncated to an integer), the start time
// and the centre frequency; the RIFF size, the stop time and the data size stay 0.
RecordingHeader BuildRecordingHeader(float sample_rate_hz, const RecordingTime& start_time,
                                     uint32_t centre_freq_hz);

// Fills in the RIFF size (the header after its first 8 bytes plus the data) and the data
// size for `data_bytes` of sample data (at most the block limit's bytes, so both fit).
void SetRecordingDataSize(RecordingHeader& header, uint32_t data_bytes);

}  // namespace zum::audio
