// The fixed-block requests and the tracking points: hand-built payloads decoded, encoder and
// decoder against each other, and every decoder refusing a payload one byte short.
#include "protocol/parameter_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "request_bytes.h"

namespace zum::protocol {
namespace {

using testing::Bytes;
using testing::Fields;
using testing::Tagged;

TEST(ParameterRequests, DecodeTheirFieldsAtTheirOffsets) {
    const auto reg = DecodeTrGenFreqReg(Fields().U64(12345678901).U16(0x3FFF).bytes());
    ASSERT_TRUE(reg);
    EXPECT_EQ(*reg, (TrGenFreqRegRequest{12345678901, 0x3FFF}));
    const auto lev = DecodeTrGenFreqLev(Fields().U8(1).U32(0x40000064u).F32(-3.5f).bytes());
    ASSERT_TRUE(lev);
    EXPECT_EQ(*lev, (TrGenFreqLevRequest{1, 1000, -3.5f}));
    const auto copy = DecodeCopyCalSection(Fields().U64(1).U64(2).U64(3).U8(4).bytes());
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, (CopyCalSectionRequest{1, 2, 3, 4}));
    EXPECT_EQ(DecodeSingleValue<int32_t>(Fields().I32(-2500).bytes()), -2500);
    EXPECT_EQ(DecodeSingleValue<uint64_t>(Fields().U64(10000000).bytes()), 10000000u);
    EXPECT_EQ(DecodeSingleValue<float>(Fields().F32(0.5f).bytes()), 0.5f);
    EXPECT_EQ(DecodeSingleValue<uint8_t>(Fields().U8(2).bytes()), 2);
}

// Each request as its encoder writes it, and whether its decoder gives it back; the payload
// without its last byte must not decode.
TEST(ParameterRequests, EncoderAndDecoderAgreeAndOneByteShortIsRefused) {
    const struct {
        std::string name;
        Bytes parameters;
        size_t min_bytes;
        std::function<bool(const Bytes&)> decodes_back;
    } cases[] = {
        {"15", EncodeTrGenFreqReg({30000000, 77}), TrGenFreqRegLayout::kMinBytes,
         [](const Bytes& p) {
             return DecodeTrGenFreqReg(p) == TrGenFreqRegRequest{30000000, 77};
         }},
        {"16", *EncodeTrGenFreqLev({1, 2000000000, 12.5f}), TrGenFreqLevLayout::kMinBytes,
         [](const Bytes& p) {
             return DecodeTrGenFreqLev(p) == TrGenFreqLevRequest{1, 2000000000, 12.5f};
         }},
        {"52", EncodeCopyCalSection({10000000, 20000000, 30000000, 3}),
         CopyCalSectionLayout::kMinBytes,
         [](const Bytes& p) {
             return DecodeCopyCalSection(p) ==
                    CopyCalSectionRequest{10000000, 20000000, 30000000, 3};
         }},
        {"30/128/130", EncodeSingleValue(uint8_t{4}), SelectPathLayout::kMinBytes,
         [](const Bytes& p) { return DecodeSingleValue<uint8_t>(p) == uint8_t{4}; }},
        {"32", EncodeSingleValue(int32_t{-1000}), NcoOffsetLayout::kMinBytes,
         [](const Bytes& p) { return DecodeSingleValue<int32_t>(p) == -1000; }},
        {"35", EncodeSingleValue(uint64_t{0x0123456789ABCDEF}), NcoLayout::kMinBytes,
         [](const Bytes& p) {
             return DecodeSingleValue<uint64_t>(p) == uint64_t{0x0123456789ABCDEF};
         }},
        {"39/131", EncodeSingleValue(-50.25f), OscilloscopeThrLayout::kMinBytes,
         [](const Bytes& p) { return DecodeSingleValue<float>(p) == -50.25f; }},
    };
    for (const auto& c : cases) {
        Bytes payload = Tagged(c.parameters);
        EXPECT_EQ(payload.size(), c.min_bytes) << c.name;
        EXPECT_TRUE(c.decodes_back(payload)) << c.name;
        payload.pop_back();
        EXPECT_FALSE(c.decodes_back(payload)) << c.name;
    }
    EXPECT_FALSE(DecodeTrGenFreqReg(Tagged({})));
    EXPECT_FALSE(EncodeTrGenFreqLev({1, 1073741825, 0.0f}));  // no word holds it
}

TEST(TrackingCalRequest, GoodShortAndMalformedCounts) {
    const std::vector<TrackingPoint> points = {{10000000, -1.5f, 3}, {20000000, 0.25f, -4}};
    const Bytes good = Tagged(EncodeTrackingCal(points));
    ASSERT_EQ(good.size(), TrackingCalLayout::kPointsOffset + 2 * TrackingCalLayout::kPointBytes);
    EXPECT_EQ(DecodeTrackingCal(good), points);
    EXPECT_EQ(DecodeTrackingCal(Fields().I32(0).bytes()), std::vector<TrackingPoint>{});
    EXPECT_EQ(DecodeTrackingCal(Fields().I32(1).U64(5).F32(1.0f).I32(-7).bytes()),
              (std::vector<TrackingPoint>{{5, 1.0f, -7}}));

    Bytes cut = good;
    cut.pop_back();
    const struct {
        std::string name;
        Bytes payload;
    } refused[] = {
        {"tag only", Tagged({})},
        {"count cut short",
         [] {
             Bytes b = Fields().I32(0).bytes();
             b.pop_back();
             return b;
         }()},
        {"negative count", Fields().I32(-1).bytes()},
        {"huge count", Fields().I32(0x7FFFFFFF).U64(1).F32(0).I32(0).bytes()},
        {"last point cut short", cut},
    };
    for (const auto& c : refused) EXPECT_FALSE(DecodeTrackingCal(c.payload)) << c.name;
}

}  // namespace
}  // namespace zum::protocol
