// The hardware commands from the client's side, against the fake server on loopback: the
// request layouts of 15, 16, 30, 32, 33 and 35 and their replies, the frequency word of 16,
// the NCO offset reply, and zumctl's trgen, path, nco and nco-offset subcommands with their
// output and the arguments they refuse before anything is sent.
#include "client/zumctl/hardware_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/client.h"
#include "client/command_codes.h"
#include "client/fake_server.h"
#include "client/zumctl_run.h"
#include "client/reply_parsers.h"
#include "client/zumctl/zumctl_app.h"
#include "common/byte_order.h"
#include "platform/console.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLongTimeoutMs = 20000;

// Answers like the server: 33 with an offset of -2500, every other command with the tag's
// first byte.
FakeResponse HardwareReplies(const ReceivedRequest& request) {
    Bytes reply;
    if (request.code == kCmdGetNcoOffset) {
        LeWriter<Bytes>(reply).I32(-2500);
    } else {
        reply.push_back(request.payload.at(0));
    }
    return FakeResponse{testing::ReplyFrame(request.code, reply), false};
}

Bytes Tagged(std::initializer_list<Bytes> parts, std::array<uint8_t, 4> tag = {'Z', 'C', 0, 0}) {
    Bytes out(tag.begin(), tag.end());
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
Bytes Le64(uint64_t v) {
    Bytes out;
    LeWriter<Bytes>(out).U64(v);
    return out;
}
Bytes Le32(uint32_t v) {
    Bytes out;
    LeWriter<Bytes>(out).U32(v);
    return out;
}
Bytes Le16(uint16_t v) {
    Bytes out;
    LeWriter<Bytes>(out).U16(v);
    return out;
}
Bytes LeF32(float v) {
    Bytes out;
    LeWriter<Bytes>(out).F32(v);
    return out;
}

TEST(HardwareClient, RequestsCarryTheirLayoutsAndRepliesAreDecoded) {
    FakeServer server(HardwareReplies);
    ClientOptions options;
    options.port = server.Port();
    options.connect_timeout_ms = kLongTimeoutMs;
    options.reply_timeout_ms = kLongTimeoutMs;
    Client client(options);

    EXPECT_EQ(*client.SetTrGenFreqReg(1000000, 0x2000), 'Z');
    EXPECT_EQ(*client.SetTrGenFreqLev(true, 2000000000, -12.5f), 'Z');
    EXPECT_EQ(*client.SelectPath(4), 'Z');
    EXPECT_EQ(*client.SetNcoOffset(-2500), 'Z');
    const auto offset = client.GetNcoOffset();
    ASSERT_TRUE(offset.ok()) << offset.error().text;
    EXPECT_EQ(*offset, -2500);
    EXPECT_EQ(*client.SetNco(0x1'0000'0000), 'Z');

    const struct {
        uint32_t code;
        Bytes payload;
    } expected[] = {
        {15, Tagged({Le64(1000000), Le16(0x2000)})},
        // 2 GHz does not fit 30 bits: value 200 000 000 with multiplier 10.
        {16, Tagged({{1}, Le32(0x40000000u | 200000000u), LeF32(-12.5f)})},
        {30, Tagged({{4}})},
        {32, Tagged({Le32(0xFFFFF63C)})},
        {33, Tagged({})},
        {35, Tagged({Le64(0x1'0000'0000)})},
    };
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].code) << "request " << i;
        EXPECT_EQ(requests[i].payload, expected[i].payload) << "request " << i;
    }
    EXPECT_EQ(server.Connections(), 1);
}

TEST(HardwareClient, FrequencyWordTakesTheSmallestMultiplierThatHoldsTheFrequency) {
    const struct {
        uint64_t freq_hz;
        std::optional<uint32_t> word;
    } cases[] = {
        {0, 0u},
        {100, 0x00000064u},
        {1073741823, 0x3FFFFFFFu},                // the largest plain value
        {1073741830, 0x40000000u | 107374183u},   // multiplier 10
        {10737418230, 0x7FFFFFFFu},               // the largest with 10
        {10737418300, 0x80000000u | 107374183u},  // multiplier 100
        {107374182300, 0xBFFFFFFFu},              // the largest word of all
        {1073741825, std::nullopt},               // not a multiple of 10
        {10737418250, std::nullopt},              // not a multiple of 100
        {107374182400, std::nullopt},             // too large
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        EXPECT_EQ(EncodeFrequencyWord(c.freq_hz), c.word);
    }
}

TEST(HardwareClient, UnencodableGeneratorFrequencyIsRefusedBeforeSending) {
    FakeServer server(HardwareReplies);
    ClientOptions options;
    options.port = server.Port();
    Client client(options);
    const auto refused = client.SetTrGenFreqLev(true, 1073741825, 0.0f);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::kBadRequest);
    EXPECT_EQ(refused.error().text,
              std::string("1073741825 Hz ") + kFrequencyWordLimits + " of command 16");
    EXPECT_TRUE(server.Requests().empty());
}

TEST(HardwareClient, NcoOffsetReplyIsExactlyOneI32) {
    EXPECT_EQ(*ParseNcoOffset(Bytes{0x3C, 0xF6, 0xFF, 0xFF}), -2500);
    for (const Bytes& bad : {Bytes{}, Bytes{1, 2, 3}, Bytes{1, 2, 3, 4, 5}}) {
        const auto parsed = ParseNcoOffset(bad);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().kind, ErrorKind::kBadReply);
    }
    EXPECT_EQ(ParseNcoOffset(Bytes{1, 2, 3}).error().text,
              "NCO offset reply of 3 bytes: expected 4 bytes");
}

using testing::Zumctl;
using testing::ZumctlRun;

TEST(ZumctlHardware, SubcommandsSendTheirRequestsAndPrintWhatWasSet) {
    FakeServer server(HardwareReplies);
    const std::string port = std::to_string(server.Port());
    const struct {
        std::vector<std::string> args;
        uint32_t code;
        Bytes payload;
        std::string out;
    } cases[] = {
        {{"trgen", "reg", "1000000", "0x3FFF"},
         15,
         Tagged({Le64(1000000), Le16(0x3FFF)}, {'Z', 'C', 0, 0}),
         "frequency (Hz): 1000000\namplitude code: 16383\n"},
        {{"trgen", "set", "on", "5000000", "-10.5"},
         16,
         Tagged({{1}, Le32(5000000), LeF32(-10.5f)}),
         "generator: on\nfrequency (Hz): 5000000\nlevel: -10.5\n"},
        {{"--json", "trgen", "set", "off", "2000000000", "90"},
         16,
         Tagged({{0}, Le32(0x40000000u | 200000000u), LeF32(90.0f)}),
         "{\"generator\": \"off\", \"freq_hz\": 2000000000, \"level\": 90}\n"},
        {{"path", "0"}, 30, Tagged({{0}}), "path: 0\npath code: 3\ninput: antenna\n"},
        {{"path", "3"},
         30,
         Tagged({{3}}),
         "path: 3\npath code: 6\ninput: other input (not the antenna)\n"},
        {{"nco", "21400000"}, 35, Tagged({Le64(21400000)}), "NCO frequency (Hz): 21400000\n"},
        {{"nco-offset", "set", "-2500"}, 32, Tagged({Le32(0xFFFFF63C)}), "NCO offset: -2500\n"},
        {{"nco-offset", "get"}, 33, Tagged({}), "NCO offset: -2500\n"},
        {{"--json", "nco-offset", "get"}, 33, Tagged({}), "{\"nco_offset\": -2500}\n"},
    };
    size_t requests_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[c.args[0] == "--json" ? 1 : 0]);
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), requests_before + 1);
        EXPECT_EQ(requests.back().code, c.code);
        EXPECT_EQ(requests.back().payload, c.payload);
        requests_before = requests.size();
    }
}

TEST(ZumctlHardware, ValuesTheCommandsCannotCarryAreCommandLineErrors) {
    FakeServer server(HardwareReplies);
    const std::string port = std::to_string(server.Port());
    const std::vector<std::vector<std::string>> cases = {
        {"trgen"},
        {"trgen", "reg", "1000000"},
        {"trgen", "reg", "1000000", "16384"},  // the DDS takes 14 bits
        {"trgen", "reg", "-1", "0"},
        {"trgen", "set", "blink", "1000000", "0"},
        {"trgen", "set", "on", "1073741825", "0"},  // no frequency word holds it
        {"trgen", "set", "on", "1000000", "nan"},
        {"trgen", "set", "on", "1000000", "ten"},
        {"path", "5"},
        {"path", "-1"},
        {"nco", "21.4e6"},
        {"nco-offset"},
        {"nco-offset", "set", "2147483648"},
        {"nco-offset", "set", "0x10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.back());
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.begin(), c.end());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err, "");
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ZumctlHardware, ServerThatDoesNotAnswerIsOneLineAndStatusOne) {
    FakeServer server([](const ReceivedRequest&) { return FakeResponse{}; });
    const ZumctlRun run = Zumctl(
        {"--port", std::to_string(server.Port()), "--timeout-ms", "300", "nco-offset", "get"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "zumctl: server busy: both client slots in use (127.0.0.1:" +
                           std::to_string(server.Port()) +
                           " took the connection but answered nothing on it; no reply to "
                           "command 33 within 1200 ms (4 waits of 300 ms))\n");
}

}  // namespace
}  // namespace zum::client
