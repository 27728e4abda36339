#include "protocol/parameter_requests.h"

#include "common/byte_order.h"
#include "protocol/frequency_word.h"

namespace zum::protocol {

std::optional<TrGenFreqRegRequest> DecodeTrGenFreqReg(std::span<const uint8_t> payload) {
    using L = TrGenFreqRegLayout;
    PayloadReader in(payload);
    TrGenFreqRegRequest r;
    r.freq_hz = in.Get(L::FreqHz);
    r.amplitude_code = in.Get(L::AmplitudeCode);
    if (in.Short()) return std::nullopt;
    return r;
}

std::vector<uint8_t> EncodeTrGenFreqReg(const TrGenFreqRegRequest& request) {
    std::vector<uint8_t> bytes;
    LeWriter<std::vector<uint8_t>> out(bytes);
    out.U64(request.freq_hz);
    out.U16(request.amplitude_code);
    return bytes;
}

std::optional<TrGenFreqLevRequest> DecodeTrGenFreqLev(std::span<const uint8_t> payload) {
    using L = TrGenFreqLevLayout;
    PayloadReader in(payload);
    TrGenFreqLevRequest r;
    r.generator_on = in.Get(L::GeneratorOn);
    r.freq_hz = DecodeFrequencyWord(in.Get(L::FreqWord));
    r.level = in.Get(L::Level);
    if (in.Short()) return std::nullopt;
    return r;
}

std::optional<std::vector<uint8_t>> EncodeTrGenFreqLev(const TrGenFreqLevRequest& request) {
    const auto word = EncodeFrequencyWord(request.freq_hz);
    if (!word) return std::nullopt;
    std::vector<uint8_t> bytes;
    LeWriter<std::vector<uint8_t>> out(bytes);
    out.U8(request.generator_on);
    out.U32(*word);
    out.F32(request.level);
    return bytes;
}

std::optional<CopyCalSectionRequest> DecodeCopyCalSection(std::span<const uint8_t> payload) {
    using L = CopyCalSectionLayout;
    PayloadReader in(payload);
    CopyCalSectionRequest r;
    r.copy_hz = in.Get(L::CopyHz);
    r.from_hz = in.Get(L::FromHz);
    r.to_hz = in.Get(L::ToHz);
    r.table_selector = in.Get(L::TableSelector);
    if (in.Short()) return std::nullopt;
    return r;
}

std::vector<uint8_t> EncodeCopyCalSection(const CopyCalSectionRequest& request) {
    std::vector<uint8_t> bytes;
    LeWriter<std::vector<uint8_t>> out(bytes);
    out.U64(request.copy_hz);
    out.U64(request.from_hz);
    out.U64(request.to_hz);
    out.U8(request.table_selector);
    return bytes;
}

std::optional<std::vector<TrackingPoint>> DecodeTrackingCal(std::span<const uint8_t> payload) {
    using L = TrackingCalLayout;
    PayloadReader in(payload);
    const int32_t n = in.Get(L::Count);
    if (in.Short()) return std::nullopt;
    if (n < 0 || static_cast<size_t>(n) > (payload.size() - L::kPointsOffset) / L::kPointBytes)
        return std::nullopt;
    std::vector<TrackingPoint> points(static_cast<size_t>(n));
    for (size_t i = 0; i < points.size(); ++i) {
        PayloadReader point(payload.subspan(L::kPointsOffset + i * L::kPointBytes, L::kPointBytes));
        points[i].CalibFreq = point.Get(L::PointFreq);
        points[i].CalibLevel = point.Get(L::PointLevel);
        points[i].CalibRefLevel = point.Get(L::PointRefLevel);
    }
    return points;
}

std::vector<uint8_t> EncodeTrackingCal(std::span<const TrackingPoint> points) {
    std::vector<uint8_t> bytes;
    bytes.reserve(TrackingCalLayout::kPointsOffset - kTagBytes +
                  points.size() * TrackingCalLayout::kPointBytes);
    LeWriter<std::vector<uint8_t>> out(bytes);
    out.I32(static_cast<int32_t>(points.size()));
    for (const TrackingPoint& point : points) {
        out.U64(point.CalibFreq);
        out.F32(point.CalibLevel);
        out.I32(point.CalibRefLevel);
    }
    return bytes;
}

}  // namespace zum::protocol
