// The reply parsers against byte vectors built here: every layout decoded, and truncated,
// overlong and malformed replies reported instead of read past; counts off the wire checked
// before anything is sized from them.
#include "client/reply_parsers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/fake_server.h"
#include "common/byte_order.h"

namespace zum::client {
namespace {

using Bytes = std::vector<uint8_t>;

void AppendText(Bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// True when the parser accepts the payload; a rejection must come with a text.
using Accepts = std::function<bool(const Bytes&)>;
template <typename Parser>
Accepts AcceptsWith(Parser parse) {
    return [parse](const Bytes& bytes) {
        const auto result = parse(std::span<const uint8_t>(bytes));
        if (!result.ok()) {
            EXPECT_EQ(result.error().kind, ErrorKind::kBadReply);
            EXPECT_FALSE(result.error().text.empty());
        }
        return result.ok();
    };
}

// Every proper prefix of a valid reply, and the reply with one byte more, are rejected.
void ExpectOnlyExactLayoutAccepted(const Accepts& accepts, const Bytes& valid) {
    ASSERT_TRUE(accepts(valid));
    for (size_t length = 0; length < valid.size(); ++length)
        EXPECT_FALSE(accepts(Bytes(valid.begin(), valid.begin() + length))) << "length " << length;
    Bytes longer = valid;
    longer.push_back(0);
    EXPECT_FALSE(accepts(longer));
}

TEST(ReplyParsers, IdentitySplitsAtZeroBytesExceptTheFixedSerial) {
    Bytes payload;
    AppendText(payload, "SimDigitiser");
    AppendText(payload, "1.12");
    // A serial number with zero bytes inside: taken whole, not split.
    Bytes serial(32, 0);
    serial[0] = 'S';
    serial[2] = 'N';
    payload.insert(payload.end(), serial.begin(), serial.end());
    AppendText(payload, "");  // no model selected
    AppendText(payload, "ZUM7700 Server Version: 01.06");
    AppendText(payload, "");  // empty information text

    const auto id = ParseIdentity(payload);
    ASSERT_TRUE(id.ok()) << id.error().text;
    EXPECT_EQ(id->name, "SimDigitiser");
    EXPECT_EQ(id->hardware_version, "1.12");
    EXPECT_TRUE(std::equal(serial.begin(), serial.end(), id->serial.bytes.begin()));
    EXPECT_EQ(id->model, "");
    EXPECT_EQ(id->server_version, "ZUM7700 Server Version: 01.06");
    EXPECT_EQ(id->hardware_info, "");

    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseIdentity), payload);
    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseIdentity), testing::SampleIdentityPayload());
}

TEST(ReplyParsers, IdentityErrorsNameTheMissingPart) {
    Bytes no_terminator = {'a', 'b'};
    EXPECT_EQ(ParseIdentity(no_terminator).error().text,
              "identity reply of 2 bytes: name text has no terminating zero byte");
    Bytes short_serial;
    AppendText(short_serial, "n");
    AppendText(short_serial, "1.3");
    short_serial.resize(short_serial.size() + 5);
    EXPECT_EQ(ParseIdentity(short_serial).error().text,
              "identity reply of 11 bytes: serial number needs 32 bytes, 5 left");
}

TEST(ReplyParsers, ModelInfoOfSixtyFiveBytes) {
    const Bytes payload = testing::SampleModelInfoPayload();
    ASSERT_EQ(payload.size(), 65u);  // "ZUM7700" + 58
    const auto info = ParseModelInfo(payload);
    ASSERT_TRUE(info.ok()) << info.error().text;
    EXPECT_EQ(info->model, "ZUM7700");
    EXPECT_EQ(info->serial.Text(), "SIM0001");
    EXPECT_EQ(info->dates[0].year, 2012);
    EXPECT_EQ(info->dates[0].month, 6);
    EXPECT_EQ(info->dates[0].day, 12);
    EXPECT_EQ(info->dates[1].year, 2013);

    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseModelInfo), payload);
    Bytes bad_end = payload;
    bad_end.back() = 7;
    EXPECT_FALSE(ParseModelInfo(bad_end).ok());
}

TEST(ReplyParsers, FixedLengthLayouts) {
    Bytes reals;
    LeWriter(reals).F64(30.0);
    LeWriter(reals).F64(1.0);
    LeWriter(reals).F64(30000000.0);
    LeWriter(reals).F64(9000.0);
    LeWriter(reals).F64(-0.5);
    Bytes words;
    for (uint16_t i = 0; i < 15; ++i) LeWriter(words).U16(static_cast<uint16_t>(65535 - i));

    const struct {
        const char* name;
        Accepts accepts;
        Bytes valid;
    } cases[] = {
        {"byte parameters", AcceptsWith(ParseByteParameters), {0x55, 1, 2, 3, 4}},
        {"real parameters", AcceptsWith(ParseRealParameters), reals},
        {"word parameters", AcceptsWith(ParseWordParameters), words},
        {"code list", AcceptsWith(ParseCodeList), testing::SampleCodeListPayload()},
        {"bins", AcceptsWith(ParseBinConfigurations), testing::SampleBinConfigurationsPayload()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectOnlyExactLayoutAccepted(c.accepts, c.valid);
    }

    const auto bytes = ParseByteParameters(cases[0].valid);
    EXPECT_TRUE(bytes->id_sw10_set);
    EXPECT_EQ(bytes->id_sw6_to_9, (std::array<uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(ParseByteParameters(Bytes{0, 9, 9, 9, 9})->id_sw10_set);
    EXPECT_EQ(ParseByteParameters(Bytes{0x01, 0, 0, 0, 0}).error().text,
              "byte parameters reply of 5 bytes: flag byte is 0x01, expected 0x55 or 0x00");

    const auto real = ParseRealParameters(reals);
    EXPECT_EQ(real->values, (std::array<double, 5>{30.0, 1.0, 30000000.0, 9000.0, -0.5}));
    const auto word = ParseWordParameters(words);
    EXPECT_EQ(word->values[0], 65535);
    EXPECT_EQ(word->values[14], 65521);

    const auto codes = ParseCodeList(testing::SampleCodeListPayload());
    EXPECT_EQ(codes->codes[12], 13);
    EXPECT_EQ(codes->codes[13], 16);
    EXPECT_EQ(codes->codes[22], 28);

    const auto bins = ParseBinConfigurations(testing::SampleBinConfigurationsPayload());
    EXPECT_EQ(bins->entries[1].bin_count, 3009);
    EXPECT_EQ(bins->entries[1].bin_spacing_hz, 46.875f);
    EXPECT_EQ(bins->entries[5].bin_count, 211);
    EXPECT_EQ(bins->entries[5].bin_spacing_hz, 24000.0f);
    EXPECT_EQ(ParseBinConfigurations(Bytes(47)).error().text,
              "bin configurations reply of 47 bytes: expected 48 bytes");
}

TEST(ReplyParsers, LastClientTextWithoutTerminator) {
    const std::string no_client = "No client";
    EXPECT_EQ(*ParseLastClient(Bytes(no_client.begin(), no_client.end())), "No client");
    EXPECT_EQ(*ParseLastClient(Bytes{}), "");
    const std::string longest = "255.255.255.255";
    EXPECT_EQ(*ParseLastClient(Bytes(longest.begin(), longest.end())), longest);
    EXPECT_FALSE(ParseLastClient(Bytes(16, '1')).ok());
    EXPECT_FALSE(ParseLastClient(Bytes{'1', '0', 0}).ok());  // the terminator is not sent
}

TEST(ReplyParsers, EchoIsTheTagsFirstByte) {
    EXPECT_EQ(*ParseEcho(Bytes{0x2A}, 0x2A), 0x2A);
    EXPECT_EQ(ParseEcho(Bytes{0x2B}, 0x2A).error().text,
              "echo reply of 1 byte: byte 0x2B is not the tag's first byte 0x2A");
    EXPECT_FALSE(ParseEcho(Bytes{}, 0x2A).ok());
    EXPECT_FALSE(ParseEcho(Bytes{0x2A, 0}, 0x2A).ok());
}

TEST(ReplyParsers, CountedListsHoldExactlyTheirCount) {
    Bytes points;
    LeWriter<Bytes> out(points);
    out.I32(2);
    out.U64(0x1'0000'0005);  // above 32 bits
    out.F32(89.997f);
    out.I32(8192);
    out.U64(9000);
    out.F32(-0.5f);
    out.I32(-2);  // the reference level is signed
    Bytes stops;
    LeWriter<Bytes> out_stops(stops);
    out_stops.I32(3);
    for (uint64_t stop : {150000u, 5000000u, 300000000u}) out_stops.U64(stop);

    SCOPED_TRACE("tracking points");
    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseTrackingCal), points);
    EXPECT_EQ(*ParseTrackingCal(points),
              (std::vector<TrackingCalPoint>{{0x1'0000'0005, 89.997f, 8192}, {9000, -0.5f, -2}}));
    SCOPED_TRACE("band limits");
    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParsePreselBands), stops);
    EXPECT_EQ(*ParsePreselBands(stops), (std::vector<uint64_t>{150000, 5000000, 300000000}));

    // No points at all is a list too.
    const Bytes none = {0, 0, 0, 0};
    EXPECT_TRUE(ParseTrackingCal(none)->empty());
    EXPECT_TRUE(ParsePreselBands(none)->empty());

    // A negative count, or one far beyond the payload, is reported, not allocated.
    Bytes negative;
    LeWriter<Bytes>(negative).I32(-1);
    EXPECT_EQ(ParseTrackingCal(negative).error().text,
              "tracking calibration reply of 4 bytes: count -1 is negative");
    Bytes huge;
    LeWriter<Bytes>(huge).I32(0x7FFFFFFF);
    huge.resize(20);
    EXPECT_EQ(ParseTrackingCal(huge).error().text,
              "tracking calibration reply of 20 bytes: count 2147483647 needs 34359738352 bytes "
              "of points, 16 left");
    EXPECT_EQ(ParsePreselBands(huge).error().text,
              "preselector bands reply of 20 bytes: count 2147483647 needs 17179869176 bytes of "
              "band limits, 16 left");
}

void AppendCountedText(LeWriter<Bytes>& out, const std::string& text) {
    out.U16(static_cast<uint16_t>(text.size()));
    out.Bytes(text.data(), text.size());
}

TEST(ReplyParsers, ServerStatusOutcomesAndProblems) {
    Bytes valid;
    LeWriter<Bytes> out(valid);
    out.U8(1);
    out.U8(2);
    out.U8(2);  // the tracking store failed
    out.U32(0x01020304);
    out.U8(0);
    AppendCountedText(out, "attempt to write a readonly database");
    out.U8(1);  // the reload succeeded
    out.U32(7);
    out.U8(1);
    AppendCountedText(out, "");
    out.U8(1);
    AppendCountedText(out, "Not working: sound output (no device opened)");

    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseServerStatus), valid);
    const ServerStatus status = *ParseServerStatus(valid);
    EXPECT_TRUE(status.running_on_defaults);
    ASSERT_EQ(status.outcomes.size(), 2u);
    const OperationOutcome* store = status.Find(StoreOperation::kTrackingCalStore);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->sequence, 0x01020304u);
    EXPECT_FALSE(store->ok);
    EXPECT_EQ(store->reason, "attempt to write a readonly database");
    EXPECT_EQ(status.SequenceOf(StoreOperation::kReloadSettings), 7u);
    EXPECT_EQ(status.SequenceOf(StoreOperation::kCopyCalSection), 0u);  // none recorded
    EXPECT_EQ(status.problems,
              std::vector<std::string>{"Not working: sound output (no device opened)"});
    EXPECT_FALSE(ParseServerStatus(Bytes{0, 0, 0})->running_on_defaults);

    // Values the server never sends are refused with what is wrong.
    const struct {
        Bytes payload;
        const char* error;
    } cases[] = {
        {{2, 0, 0}, "running-on-defaults flag is 0x02, not 0 or 1"},
        {{0, 1, 5, 1, 0, 0, 0, 1, 0, 0, 0}, "outcome kind 5 is not 1 to 4"},
        {{0, 1, 1, 1, 0, 0, 0, 9, 0, 0, 0}, "outcome flag is 0x09, not 0 or 1"},
        {{0, 2, 1, 1, 0, 0, 0, 1, 0, 0, 1, 2, 0, 0, 0, 1, 0, 0, 0}, "outcome kind 1 appears twice"},
        {{0, 0, 1, 9, 0, 'x'}, "problem text needs 9 bytes, 1 left"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseServerStatus(c.payload);
        ASSERT_FALSE(parsed.ok()) << c.error;
        EXPECT_NE(parsed.error().text.find(c.error), std::string::npos) << parsed.error().text;
    }
}

TEST(ReplyParsers, TagEchoAndZeroByte) {
    EXPECT_EQ(*ParseTagEcho(Bytes{0x5A}, 0x5A), 0x5A);
    EXPECT_EQ(ParseTagEcho(Bytes{0}, 0x5A).error().text,
              "tag echo reply of 1 byte: byte 0x00 is not the tag's first byte 0x5A");
    ExpectOnlyExactLayoutAccepted([](const Bytes& bytes) { return ParseTagEcho(bytes, 0x5A).ok(); },
                                  Bytes{0x5A});

    EXPECT_TRUE(*ParseZeroByte(Bytes{0}));
    EXPECT_EQ(ParseZeroByte(Bytes{0x5A}).error().text,
              "zero byte reply of 1 byte: byte 0x5A is not 0x00");
    ExpectOnlyExactLayoutAccepted(AcceptsWith(ParseZeroByte), Bytes{0});
}

TEST(ReplyParsers, SerialNumberText) {
    SerialNumber serial;
    EXPECT_EQ(serial.Text(), "");  // a failed query gives 32 zero bytes
    serial.bytes[0] = 'A';
    serial.bytes[1] = '7';
    EXPECT_EQ(serial.Text(), "A7");
    serial.bytes[5] = 'x';  // text after the first zero: not a plain text any more
    EXPECT_EQ(serial.Text(), "4137000000780000000000000000000000000000000000000000000000000000");
    serial.bytes[5] = 0;
    serial.bytes[1] = 0x07;  // not printable
    EXPECT_EQ(serial.Text().substr(0, 6), "410700");
}

}  // namespace
}  // namespace zum::client
