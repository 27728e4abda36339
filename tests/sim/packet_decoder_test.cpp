// The configuration packets as the digitiser reads them: every kind from its literal bytes,
// the start-up packet, and the byte strings that are not packets.
#include "sim/packet_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace zum::sim {
namespace {

PacketDecode Decode(const std::vector<uint8_t>& bytes) {
    return DecodePacket(bytes);
}

TEST(PacketDecoder, StartUpPacketIsFourDdsRegisterWrites) {
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x01, 0x50, 0x15, 0x05, 0x04, 0x00,
                                        0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x02,
                                        0x04, 0x01, 0x00, 0x00, 0x04, 0x03, 0x02, 0x00, 0x00};
    ASSERT_EQ(bytes.size(), 27u);
    const PacketDecode decode = Decode(bytes);
    ASSERT_EQ(decode.status, DecodeStatus::kComplete) << decode.problem;
    const DecodedPacket& p = decode.packet;
    EXPECT_EQ(p.kind, PacketKind::kInitialRecord);
    ASSERT_EQ(p.write_count, 4u);
    const RegisterWrite expected[] = {{4, 4, 0}, {0, 4, 0x02000002}, {1, 3, 0x000004}, {2, 2, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(p.writes[i].reg, expected[i].reg) << i;
        EXPECT_EQ(p.writes[i].value_bytes, expected[i].value_bytes) << i;
        EXPECT_EQ(p.writes[i].value, expected[i].value) << i;
    }
}

TEST(PacketDecoder, EveryKindWithItsFields) {
    // Mode byte 0 = 0x09 (bits 24 and 27 of the mode word) on every packet.
    {
        const auto d = Decode({0x09, 0x00, 0x00, 0x01, 0x10, 0x0A, 0x05, 0x04, 0x12, 0x34, 0x56,
                               0x78, 0x03, 0x02, 0x1F, 0xFF});
        ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.problem;
        EXPECT_EQ(d.packet.kind, PacketKind::kTrackingDds);
        EXPECT_EQ(d.packet.mode_byte0, 0x09);
        ASSERT_EQ(d.packet.write_count, 2u);
        EXPECT_EQ(d.packet.writes[0].reg, 4);
        EXPECT_EQ(d.packet.writes[0].value, 0x12345678u);
        EXPECT_EQ(d.packet.writes[1].reg, 2);
        EXPECT_EQ(d.packet.writes[1].value, 0x1FFFu);
    }
    {
        const auto d = Decode({0x09, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00, 0x07, 0x05, 0x0C});
        ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.problem;
        EXPECT_EQ(d.packet.kind, PacketKind::kPathSelect);
        EXPECT_EQ(d.packet.path_code, 0x05);
        EXPECT_TRUE(d.packet.ConversionPath());
        EXPECT_FALSE(DecodePacket(std::vector<uint8_t>{0x09, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00,
                                                       0x07, 0x03, 0x08})
                         .packet.ConversionPath());
    }
    {
        // Band 3 filter, bank in, attenuator code 1 (20 dB): the data word 0x1C080000 sent
        // little-endian.
        const auto d = Decode({0x09, 0x00, 0x04, 0x00, 0x80, 0x04, 0x00, 0x00, 0x08, 0x1C});
        ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.problem;
        EXPECT_EQ(d.packet.kind, PacketKind::kFilterAtten);
        EXPECT_EQ(d.packet.hf_filter_bits, 0x08);
        EXPECT_TRUE(d.packet.HfFilterBankOn());
        EXPECT_EQ(d.packet.AttenuatorCode(), 1);
    }
    {
        const auto d = Decode({0x09, 0x00, 0x20, 0x00, 0x00, 0x04, 0x40, 0x00, 0x00, 0x01});
        ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.problem;
        EXPECT_EQ(d.packet.kind, PacketKind::kNco);
        EXPECT_EQ(d.packet.nco_word, 0x40000001u);
    }
    {
        const auto d = Decode({0x09, 0x00, 0x80, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01});
        ASSERT_EQ(d.status, DecodeStatus::kComplete) << d.problem;
        EXPECT_EQ(d.packet.kind, PacketKind::kSampleRate);
        EXPECT_EQ(d.packet.sampling_index, 1);
    }
    {
        const auto begin = Decode({0x09, 0x00, 0x00, 0x00, 0x04, 0x00});
        const auto end = Decode({0x01, 0x00, 0x00, 0x00, 0x08, 0x00});
        ASSERT_EQ(begin.status, DecodeStatus::kComplete);
        ASSERT_EQ(end.status, DecodeStatus::kComplete);
        EXPECT_EQ(begin.packet.kind, PacketKind::kUpdateBegin);
        EXPECT_EQ(end.packet.kind, PacketKind::kUpdateEnd);
        EXPECT_EQ(end.packet.mode_byte0, 0x01);
    }
}

TEST(PacketDecoder, BytesThatAreNotAPacket) {
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        DecodeStatus status;
    };
    const Case cases[] = {
        {"empty", {}, DecodeStatus::kNeedMore},
        {"header cut", {0x00, 0x00, 0x20, 0x00, 0x00}, DecodeStatus::kNeedMore},
        {"data cut", {0x00, 0x00, 0x20, 0x00, 0x00, 0x04, 0x01, 0x02}, DecodeStatus::kNeedMore},
        {"trailing byte", {0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00}, DecodeStatus::kInvalid},
        {"unknown selector", {0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, DecodeStatus::kInvalid},
        {"NCO with 3 data bytes",
         {0x00, 0x00, 0x20, 0x00, 0x00, 0x03, 1, 2, 3},
         DecodeStatus::kInvalid},
        {"end packet with data",
         {0x00, 0x00, 0x00, 0x00, 0x08, 0x01, 0x00},
         DecodeStatus::kInvalid},
        {"path data not 00 07",
         {0x00, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00, 0x06, 0x03, 0x08},
         DecodeStatus::kInvalid},
        {"filter data not 00 00",
         {0x00, 0x00, 0x04, 0x00, 0x80, 0x04, 0x01, 0x00, 0x01, 0x3C},
         DecodeStatus::kInvalid},
        {"register write past the data",
         {0x00, 0x00, 0x00, 0x01, 0x10, 0x03, 0x05, 0x04, 0x00},
         DecodeStatus::kInvalid},
        {"register write without value",
         {0x00, 0x00, 0x00, 0x01, 0x10, 0x02, 0x01, 0x04},
         DecodeStatus::kInvalid},
        {"DDS packet without writes", {0x00, 0x00, 0x00, 0x01, 0x10, 0x00}, DecodeStatus::kInvalid},
    };
    for (const Case& c : cases) {
        const PacketDecode d = DecodePacket(c.bytes);
        EXPECT_EQ(d.status, c.status) << c.label;
        EXPECT_FALSE(d.problem.empty()) << c.label;
    }
}

}  // namespace
}  // namespace zum::sim
