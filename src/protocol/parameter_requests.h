// The requests with a fixed parameter block: the tracking generator (15, 16), the signal
// path (30), the NCO (32, 35), the oscilloscope threshold (39), the band copy (52), the
// recording (128), the audio settings (130, 131), and the tracking points (18, 19) with
// their count. Each has its layout, a request struct, a pure decoder for the server and an
// encoder for the client; the encoders give the parameters after the tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "protocol/payload_fields.h"

namespace zum::protocol {

// Command 129 echoes the first byte of the tag.
struct EchoLayout {
    static constexpr Field<uint8_t> TagByte{0};
    static constexpr size_t kMinBytes = TagByte.End();
};

struct TrGenFreqRegLayout {
    static constexpr Field<uint64_t> FreqHz{4};
    static constexpr Field<uint16_t> AmplitudeCode{12};
    static constexpr size_t kMinBytes = AmplitudeCode.End();
};
struct TrGenFreqRegRequest {
    uint64_t freq_hz = 0;
    uint16_t amplitude_code = 0;
    bool operator==(const TrGenFreqRegRequest&) const = default;
};
std::optional<TrGenFreqRegRequest> DecodeTrGenFreqReg(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeTrGenFreqReg(const TrGenFreqRegRequest& request);

struct TrGenFreqLevLayout {
    static constexpr Field<uint8_t> GeneratorOn{4};
    static constexpr Field<uint32_t> FreqWord{5};
    static constexpr Field<float> Level{9};
    static constexpr size_t kMinBytes = Level.End();
};
struct TrGenFreqLevRequest {
    uint8_t generator_on = 0;
    uint64_t freq_hz = 0;
    float level = 0.0f;
    bool operator==(const TrGenFreqLevRequest&) const = default;
};
std::optional<TrGenFreqLevRequest> DecodeTrGenFreqLev(std::span<const uint8_t> payload);
// Nothing when the frequency has no frequency word.
std::optional<std::vector<uint8_t>> EncodeTrGenFreqLev(const TrGenFreqLevRequest& request);

// One parameter after the tag: the signal path selection (30), the recording action (128)
// and the AGC mode (130) are a byte; the NCO offset (32) an i32; the NCO frequency (35) a
// u64; the oscilloscope threshold (39) and the audio value (131) an f32.
template <typename T>
struct SingleValueLayout {
    static constexpr Field<T> Value{4};
    static constexpr size_t kMinBytes = Value.End();
};
using SelectPathLayout = SingleValueLayout<uint8_t>;
using NcoOffsetLayout = SingleValueLayout<int32_t>;
using NcoLayout = SingleValueLayout<uint64_t>;
using OscilloscopeThrLayout = SingleValueLayout<float>;
using RecordingLayout = SingleValueLayout<uint8_t>;
using AgcModeLayout = SingleValueLayout<uint8_t>;
using AudioValueLayout = SingleValueLayout<float>;

template <typename T>
std::optional<T> DecodeSingleValue(std::span<const uint8_t> payload) {
    PayloadReader in(payload);
    const T value = in.Get(SingleValueLayout<T>::Value);
    if (in.Short()) return std::nullopt;
    return value;
}
template <typename T>
std::vector<uint8_t> EncodeSingleValue(T value) {
    std::vector<uint8_t> bytes;
    LeWriter<std::vector<uint8_t>> out(bytes);
    if constexpr (sizeof(T) == 1) {
        out.U8(static_cast<uint8_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        out.F32(value);
    } else if constexpr (sizeof(T) == 4) {
        out.U32(static_cast<uint32_t>(value));
    } else {
        out.U64(static_cast<uint64_t>(value));
    }
    return bytes;
}

struct CopyCalSectionLayout {
    static constexpr Field<uint64_t> CopyHz{4};
    static constexpr Field<uint64_t> FromHz{12};
    static constexpr Field<uint64_t> ToHz{20};
    static constexpr Field<uint8_t> TableSelector{28};
    static constexpr size_t kMinBytes = TableSelector.End();
};
struct CopyCalSectionRequest {
    uint64_t copy_hz = 0;
    uint64_t from_hz = 0;
    uint64_t to_hz = 0;
    uint8_t table_selector = 0;
    bool operator==(const CopyCalSectionRequest&) const = default;
};
std::optional<CopyCalSectionRequest> DecodeCopyCalSection(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeCopyCalSection(const CopyCalSectionRequest& request);

// Commands 18 and 19: a count n, then n points of frequency (u64), level (f32) and
// reference level (i32).
struct TrackingCalLayout {
    static constexpr Field<int32_t> Count{4};
    static constexpr size_t kMinBytes = Count.End();
    static constexpr size_t kPointsOffset = Count.End();
    static constexpr size_t kPointBytes = 16;
    static constexpr Field<uint64_t> PointFreq{0};  // within a point
    static constexpr Field<float> PointLevel{8};
    static constexpr Field<int32_t> PointRefLevel{12};
};
struct TrackingPoint {
    uint64_t CalibFreq = 0;
    float CalibLevel = 0.0f;
    int32_t CalibRefLevel = 0;
    bool operator==(const TrackingPoint&) const = default;
};
// Nothing for a short payload, a negative count, or a count whose points the payload does
// not hold: checked before anything is allocated.
std::optional<std::vector<TrackingPoint>> DecodeTrackingCal(std::span<const uint8_t> payload);
std::vector<uint8_t> EncodeTrackingCal(std::span<const TrackingPoint> points);

}  // namespace zum::protocol
