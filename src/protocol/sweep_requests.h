// The two table requests: the sweep table (command 6) and the calibration table
// (command 26). Each has its layout (field offsets and the minimum length derived from
// them), a request struct named after the record fields it sets, a pure decoder for the
// server and an encoder for the client.
//
// Both tables end in a count n and n frequency words. A negative count, or one whose words
// would lie beyond the payload received, decodes to an empty list (the command still
// replies), so a malformed request never reads past its payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/payload_fields.h"

namespace zum::protocol {

// The settings both tables begin with, at the same offsets.
struct TableHeadLayout {
    static constexpr Field<uint8_t> OperatingMode{4};
    static constexpr Field<uint16_t> DetectorMask{5};
    static constexpr Field<uint8_t> FilterType{7};
    static constexpr Field<uint16_t> MeasTime{8};
    static constexpr Field<int32_t> RequestedAttenuation{10};
    static constexpr Field<uint8_t> RfInput{14};
    static constexpr Field<uint8_t> RfOutput{15};
};

struct TableHead {
    uint8_t OperatingMode = 0;
    uint16_t DetectorMask = 0;
    uint8_t FilterType = 0;
    uint16_t MeasTime = 0;
    int32_t RequestedAttenuation = 0;
    uint8_t RfInput = 0;
    uint8_t RfOutput = 0;
    bool operator==(const TableHead&) const = default;
};

struct SweepTableLayout : TableHeadLayout {
    static constexpr Field<uint8_t> GeneratorOn{16};
    static constexpr Field<uint8_t> GeneratorMode{17};
    static constexpr Field<uint32_t> GeneratorFreqWord{18};
    static constexpr Field<float> GeneratorLevel{22};
    static constexpr Field<uint8_t> CalBypass{26};
    // The fixed-list mode reads nothing after CalBypass, so the count is optional: a table
    // that ends before its words has no entries.
    static constexpr size_t kMinBytes = CalBypass.End();
    static constexpr Field<int32_t> Count{27};
    static constexpr size_t kWordsOffset = Count.End();
};

struct SweepTableRequest : TableHead {
    uint8_t GeneratorOn = 0;
    uint8_t GeneratorMode = 0;
    uint64_t GeneratorFreq = 0;  // Hz
    float GeneratorLevel = 0.0f;
    uint8_t CalBypass = 0;
    std::vector<uint64_t> freqs_hz;
    bool operator==(const SweepTableRequest&) const = default;
};

// Nothing for a payload shorter than SweepTableLayout::kMinBytes.
std::optional<SweepTableRequest> DecodeSweepTable(std::span<const uint8_t> payload);
// The parameters after the tag (payload offset 4 on). Nothing when the generator frequency
// or an entry has no frequency word.
std::optional<std::vector<uint8_t>> EncodeSweepTable(const SweepTableRequest& table);

struct CalSweepTableLayout : TableHeadLayout {
    static constexpr Field<float> GeneratorLevel{16};
    static constexpr Field<float> CalGenLevel{20};
    static constexpr Field<uint8_t> TablePreparation{24};
    static constexpr Field<uint8_t> CalVerifyOnly{25};
    static constexpr Field<int32_t> Count{26};
    // Every calibration table carries its count.
    static constexpr size_t kMinBytes = Count.End();
    static constexpr size_t kWordsOffset = Count.End();
};

struct CalSweepTableRequest : TableHead {
    float GeneratorLevel = 0.0f;
    float CalGenLevel = 0.0f;
    uint8_t TablePreparation = 0;  // 0: clear the target table; 1: its covered bands; other: none
    uint8_t CalVerifyOnly = 0;
    std::vector<uint64_t> freqs_hz;  // empty when n is negative or its words overrun the frame
    bool operator==(const CalSweepTableRequest&) const = default;
};

// Nothing for a payload shorter than CalSweepTableLayout::kMinBytes.
std::optional<CalSweepTableRequest> DecodeCalSweepTable(std::span<const uint8_t> payload);
// The parameters after the tag. Nothing when an entry has no frequency word.
std::optional<std::vector<uint8_t>> EncodeCalSweepTable(const CalSweepTableRequest& table);

}  // namespace zum::protocol
