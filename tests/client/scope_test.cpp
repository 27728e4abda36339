// The oscilloscope and audio commands from the client's side, against the fake server on
// loopback: the request layouts of 14, 38, 39, 130 and 131, the spectrum and capture reply
// parsers (the capture in full and in its short form), and zumctl's scope, capture,
// scope-threshold, agc and audio-value subcommands with their files and refused arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/fake_server.h"
#include "client/scope_client.h"
#include "client/zumctl_run.h"
#include "common/byte_order.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;
using testing::Zumctl;
using testing::ZumctlRun;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLongTimeoutMs = 20000;

// The spectrum: -100 dB everywhere except 20 dB at bin 1124 (100 above the centre).
Bytes ScopePayload() {
    Bytes payload;
    LeWriter<Bytes> out(payload);
    out.I32(2048);
    for (int i = 0; i < 2048; ++i) out.F32(i == 1124 ? 20.0f : -100.0f);
    return payload;
}

// A capture of `pairs` I/Q pairs (value = index of the float) under the count 12288.
Bytes CapturePayload(size_t pairs) {
    Bytes payload;
    LeWriter<Bytes> out(payload);
    out.I32(12288);
    for (size_t i = 0; i < 2 * pairs; ++i) out.F32(static_cast<float>(i));
    return payload;
}

FakeResponse ScopeReplies(const ReceivedRequest& request) {
    Bytes reply;
    if (request.code == kCmdReadScopeSpectrum) {
        reply = ScopePayload();
    } else if (request.code == kCmdReadBlockCapture) {
        reply = CapturePayload(12288);
    } else {
        reply.push_back(request.payload.at(0));
    }
    return FakeResponse{testing::ReplyFrame(request.code, reply), false};
}

Bytes Tagged(std::initializer_list<Bytes> parts) {
    Bytes out = {'Z', 'C', 0, 0};
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes LeF32(float v) {
    Bytes out;
    LeWriter<Bytes>(out).F32(v);
    return out;
}

ClientOptions OptionsFor(const FakeServer& server) {
    ClientOptions options;
    options.port = server.Port();
    options.connect_timeout_ms = kLongTimeoutMs;
    options.reply_timeout_ms = kLongTimeoutMs;
    return options;
}

TEST(ScopeClient, RequestsCarryTheirLayoutsAndRepliesAreDecoded) {
    FakeServer server(ScopeReplies);
    Client client(OptionsFor(server));
    const auto spectrum = ReadScopeSpectrum(client);
    ASSERT_TRUE(spectrum.ok()) << spectrum.error().text;
    ASSERT_EQ(spectrum->size(), 2048u);
    EXPECT_EQ((*spectrum)[1124], 20.0f);
    EXPECT_EQ((*spectrum)[0], -100.0f);
    const auto capture = ReadBlockCapture(client);
    ASSERT_TRUE(capture.ok()) << capture.error().text;
    EXPECT_EQ(capture->count, 12288);
    ASSERT_EQ(capture->iq.size(), 24576u);
    EXPECT_EQ(capture->iq[24575], 24575.0f);
    EXPECT_EQ(*SetOscilloscopeThr(client, 1.5f), 'Z');
    EXPECT_EQ(*SetAgcMode(client, 7), 'Z');
    EXPECT_EQ(*SetAudioValue(client, -3.0f), 'Z');

    const struct {
        uint32_t code;
        Bytes payload;
    } expected[] = {
        {14, Tagged({})},
        {38, Tagged({})},
        {39, Tagged({LeF32(1.5f)})},
        {130, Tagged({{7}})},
        {131, Tagged({LeF32(-3.0f)})},
    };
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].code) << "request " << i;
        EXPECT_EQ(requests[i].payload, expected[i].payload) << "request " << i;
    }
}

TEST(ScopeClient, RepliesOfAnotherLayoutAreBadReplies) {
    Bytes wrong_count = ScopePayload();
    StoreLeI32(wrong_count.data(), 2047);
    Bytes short_spectrum = ScopePayload();
    short_spectrum.pop_back();
    for (const Bytes& bad : {Bytes{}, short_spectrum, wrong_count}) {
        const auto parsed = ParseScopeSpectrum(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().kind, ErrorKind::kBadReply);
    }
    EXPECT_EQ(ParseScopeSpectrum(wrong_count).error().text,
              "command 14 reply: count 2047, expected 2048");

    // The count and the first 32 768 bytes of the capture: the pairs there are.
    const auto part = ParseBlockCapture(CapturePayload(4096));
    ASSERT_TRUE(part.ok()) << part.error().text;
    EXPECT_EQ(part->count, 12288);
    EXPECT_EQ(part->iq.size(), 8192u);

    Bytes negative = CapturePayload(0);
    StoreLeI32(negative.data(), -1);
    Bytes half_pair = CapturePayload(2);
    half_pair.resize(half_pair.size() - 4);
    Bytes too_many = CapturePayload(3);
    StoreLeI32(too_many.data(), 2);
    for (const Bytes& bad : {Bytes{1, 2, 3}, negative, half_pair, too_many}) {
        const auto parsed = ParseBlockCapture(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().kind, ErrorKind::kBadReply);
    }
}

class ZumctlScope : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zumctl-scope-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    ZumctlRun Run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", std::to_string(server_.Port())});
        return Zumctl(args);
    }
    static std::string Contents(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    FakeServer server_{ScopeReplies};
    std::filesystem::path directory_;
};

TEST_F(ZumctlScope, ScopePrintsEveryBinOrDrawsTheSvg) {
    const ZumctlRun values = Run({"--json", "scope"});
    ASSERT_EQ(values.status, 0) << values.err;
    EXPECT_NE(values.out.find("{\"bin\": -1024, \"level_db\": -100}"), std::string::npos);
    EXPECT_NE(values.out.find("{\"bin\": 100, \"level_db\": 20}"), std::string::npos);
    EXPECT_NE(values.out.find("{\"bin\": 1023, \"level_db\": -100}"), std::string::npos);

    const auto svg_path = directory_ / "scope.svg";
    const ZumctlRun drawn = Run({"scope", "--svg", svg_path.string()});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.out, "svg: " + svg_path.string() + "\npeak bin: 100\npeak level (dB): 20\n");
    const std::string svg = Contents(svg_path);
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
}

TEST_F(ZumctlScope, CaptureWritesTheRawPairsAsSent) {
    const auto path = directory_ / "block.iq";
    const ZumctlRun run = Run({"capture", path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "file: " + path.string() + "\nsamples: 12288\ncapture count: 12288\n");
    const Bytes payload = CapturePayload(12288);
    const std::string written = Contents(path);
    EXPECT_EQ(written, std::string(payload.begin() + 4, payload.end()));
}

TEST_F(ZumctlScope, SettingsAreSentAndBadValuesRefusedBeforeSending) {
    const struct {
        std::vector<std::string> args;
        uint32_t code;
        Bytes payload;
        std::string out;
    } sent[] = {
        {{"agc", "255"}, 130, Tagged({{255}}), "AGC mode: 255\n"},
        {{"audio-value", "-6.5"}, 131, Tagged({LeF32(-6.5f)}), "audio value: -6.5\n"},
        {{"scope-threshold", "3"}, 39, Tagged({LeF32(3.0f)}), "oscilloscope threshold: 3\n"},
    };
    for (const auto& c : sent) {
        SCOPED_TRACE(c.args[0]);
        const ZumctlRun run = Run(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        const auto requests = server_.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().code, c.code);
        EXPECT_EQ(requests.back().payload, c.payload);
    }
    const size_t before = server_.Requests().size();
    const std::vector<std::vector<std::string>> refused = {
        {"agc", "256"}, {"agc", "-1"}, {"audio-value", "loud"}, {"scope-threshold", "nan"},
        {"capture"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[0]);
        EXPECT_EQ(Run(args).status, 2);
    }
    EXPECT_EQ(server_.Requests().size(), before);
    // An unwritable file is a failure, after the read.
    EXPECT_EQ(Run({"capture", (directory_ / "missing" / "block.iq").string()}).status, 1);
}

}  // namespace
}  // namespace zum::client
