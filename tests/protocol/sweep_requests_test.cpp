// The sweep table (command 6) and calibration table (command 26) requests: hand-built
// payloads decoded field by field, encoder and decoder against each other, and the short
// and malformed requests each decoder must turn away or bound.
#include "protocol/sweep_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/frequency_word.h"
#include "request_bytes.h"

namespace zum::protocol {
namespace {

using testing::Bytes;
using testing::Fields;
using testing::Tagged;

// A table request, whether it decodes, and the entries it then has.
struct TableCase {
    std::string name;
    Bytes payload;
    bool decodes;
    std::vector<uint64_t> freqs_hz;
};

// The 23 settings bytes of a sweep table, each field a distinct value.
Fields SweepSettings() {
    Fields f;
    f.U8(4).U16(0x0013).U8(2).U16(250).I32(-10).U8('2').U8(1).U8(1).U8(3);
    f.U32(0x40000000u | 1234567u).F32(-20.5f).U8(1);
    return f;
}

Fields CalSettings() {
    Fields f;
    f.U8(5).U16(0x0001).U8(1).U16(20).I32(30).U8('1').U8(0).F32(80.0f).F32(75.5f).U8(1).U8(1);
    return f;
}

TEST(SweepTableRequest, DecodesEveryFieldAtItsOffset) {
    const auto t =
        DecodeSweepTable(SweepSettings().I32(2).U32(150000).U32(0x80000000u | 3000000u).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->OperatingMode, 4);
    EXPECT_EQ(t->DetectorMask, 0x0013);
    EXPECT_EQ(t->FilterType, 2);
    EXPECT_EQ(t->MeasTime, 250);
    EXPECT_EQ(t->RequestedAttenuation, -10);
    EXPECT_EQ(t->RfInput, '2');
    EXPECT_EQ(t->RfOutput, 1);
    EXPECT_EQ(t->GeneratorOn, 1);
    EXPECT_EQ(t->GeneratorMode, 3);
    EXPECT_EQ(t->GeneratorFreq, 12345670u);
    EXPECT_EQ(t->GeneratorLevel, -20.5f);
    EXPECT_EQ(t->CalBypass, 1);
    EXPECT_EQ(t->freqs_hz, (std::vector<uint64_t>{150000, 300000000}));
}

TEST(SweepTableRequest, ShortAndMalformedRequests) {
    const Bytes settings = SweepSettings().bytes();
    ASSERT_EQ(settings.size(), SweepTableLayout::kMinBytes);
    Bytes one_short = settings;
    one_short.pop_back();
    Bytes count_cut = SweepSettings().I32(1).bytes();
    count_cut.pop_back();
    const TableCase cases[] = {
        {"empty", {}, false, {}},
        {"tag only", Tagged({}), false, {}},
        {"one byte short of CalBypass", one_short, false, {}},
        {"settings without a count (fixed list)", settings, true, {}},
        {"count cut short", count_cut, true, {}},
        {"no entries", SweepSettings().I32(0).bytes(), true, {}},
        {"negative count", SweepSettings().I32(-1).U32(9000).bytes(), true, {}},
        {"count beyond the words", SweepSettings().I32(3).U32(9000).U32(10000).bytes(), true, {}},
        {"huge count", SweepSettings().I32(0x7FFFFFFF).U32(9000).bytes(), true, {}},
        {"last word cut short",
         [] {
             Bytes b = SweepSettings().I32(2).U32(9000).U32(10000).bytes();
             b.pop_back();
             return b;
         }(),
         true,
         {}},
        {"fewer entries than words",
         SweepSettings().I32(1).U32(9000).U32(10000).bytes(),
         true,
         {9000}},
        {"multiplier x10 and the unused 11",
         SweepSettings().I32(2).U32(0x40000064u).U32(0xC0000064u).bytes(),
         true,
         {1000, 100}},
    };
    for (const auto& c : cases) {
        const auto t = DecodeSweepTable(c.payload);
        ASSERT_EQ(t.has_value(), c.decodes) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->freqs_hz, c.freqs_hz) << c.name;
        EXPECT_EQ(t->MeasTime, 250) << c.name;  // the settings whatever the entries
    }
}

TEST(SweepTableRequest, EncoderAndDecoderAgree) {
    SweepTableRequest table;
    table.OperatingMode = 3;
    table.DetectorMask = 0x1F;
    table.FilterType = 1;
    table.MeasTime = 1000;
    table.RequestedAttenuation = 20;
    table.RfInput = '1';
    table.RfOutput = 2;
    table.GeneratorOn = 1;
    table.GeneratorMode = 1;
    table.GeneratorFreq = 2000000000;  // needs the x10 multiplier
    table.GeneratorLevel = 55.25f;
    table.CalBypass = 1;
    table.freqs_hz = {9000, 30000000, 10737418200};
    const auto parameters = EncodeSweepTable(table);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(parameters->size(), SweepTableLayout::kWordsOffset - kTagBytes + 3 * 4);
    EXPECT_EQ(DecodeSweepTable(Tagged(*parameters)), table);
}

TEST(SweepTableRequest, EncoderRefusesAFrequencyWithoutAWord) {
    SweepTableRequest table;
    table.freqs_hz = {1073741825};  // above 2^30 Hz and not a multiple of 10
    EXPECT_FALSE(EncodeSweepTable(table));
    table.freqs_hz = {};
    table.GeneratorFreq = 1073741825;
    EXPECT_FALSE(EncodeSweepTable(table));
}

TEST(CalSweepTableRequest, DecodesEveryFieldAtItsOffset) {
    const auto t = DecodeCalSweepTable(CalSettings().I32(2).U32(79500).U32(10000000).bytes());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->OperatingMode, 5);
    EXPECT_EQ(t->DetectorMask, 1);
    EXPECT_EQ(t->FilterType, 1);
    EXPECT_EQ(t->MeasTime, 20);
    EXPECT_EQ(t->RequestedAttenuation, 30);
    EXPECT_EQ(t->RfInput, '1');
    EXPECT_EQ(t->RfOutput, 0);
    EXPECT_EQ(t->GeneratorLevel, 80.0f);
    EXPECT_EQ(t->CalGenLevel, 75.5f);
    EXPECT_EQ(t->TablePreparation, 1);
    EXPECT_EQ(t->CalVerifyOnly, 1);
    EXPECT_EQ(t->freqs_hz, (std::vector<uint64_t>{79500, 10000000}));
}

TEST(CalSweepTableRequest, ShortAndMalformedRequests) {
    Bytes no_count = CalSettings().bytes();
    Bytes count_cut = CalSettings().I32(0).bytes();
    count_cut.pop_back();
    const TableCase cases[] = {
        {"empty", {}, false, {}},
        {"settings without a count", no_count, false, {}},
        {"count cut short", count_cut, false, {}},
        {"no entries", CalSettings().I32(0).bytes(), true, {}},
        {"negative count", CalSettings().I32(-5).U32(9000).bytes(), true, {}},
        {"count beyond the words", CalSettings().I32(2).U32(9000).bytes(), true, {}},
        {"huge count", CalSettings().I32(0x7FFFFFFF).bytes(), true, {}},
        {"one entry", CalSettings().I32(1).U32(2575000).bytes(), true, {2575000}},
    };
    for (const auto& c : cases) {
        const auto t = DecodeCalSweepTable(c.payload);
        ASSERT_EQ(t.has_value(), c.decodes) << c.name;
        if (!t) continue;
        EXPECT_EQ(t->freqs_hz, c.freqs_hz) << c.name;
        EXPECT_EQ(t->CalGenLevel, 75.5f) << c.name;
    }
}

TEST(CalSweepTableRequest, EncoderAndDecoderAgree) {
    CalSweepTableRequest table;
    table.OperatingMode = 5;
    table.DetectorMask = 1;
    table.MeasTime = 20;
    table.RequestedAttenuation = -10;
    table.RfInput = '1';
    table.GeneratorLevel = 80.0f;
    table.CalGenLevel = 70.0f;
    table.TablePreparation = 2;
    table.CalVerifyOnly = 0;
    table.freqs_hz = {79500, 2575000, 295000000};
    const auto parameters = EncodeCalSweepTable(table);
    ASSERT_TRUE(parameters);
    EXPECT_EQ(DecodeCalSweepTable(Tagged(*parameters)), table);
    table.freqs_hz.push_back(1073741825);
    EXPECT_FALSE(EncodeCalSweepTable(table));
}

TEST(FrequencyWord, EncodesWithTheSmallestMultiplierAndDecodesBack) {
    const struct {
        uint64_t freq_hz;
        std::optional<uint32_t> word;
    } cases[] = {
        {0, 0u},
        {1073741823, 0x3FFFFFFFu},
        {1073741830, 0x40000000u | 107374183u},
        {10737418230, 0x40000000u | 1073741823u},
        {10737418300, 0x80000000u | 107374183u},
        {107374182300, 0x80000000u | 0x3FFFFFFFu},
        {107374182400, std::nullopt},
        {1073741825, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeFrequencyWord(c.freq_hz), c.word) << c.freq_hz;
        if (c.word) {
            EXPECT_EQ(DecodeFrequencyWord(*c.word), c.freq_hz) << c.freq_hz;
        }
    }
}

}  // namespace
}  // namespace zum::protocol
