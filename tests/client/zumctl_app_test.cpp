// zumctl run in-process against the fake server: the exact output of the subcommands in
// text and JSON, raw requests, the failure line and exit statuses; and the helpers behind
// them (number and hex arguments, JSON strings, number texts, hex lines).
#include "client/zumctl/zumctl_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/fake_server.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"
#include "platform/console.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;

struct ZumctlRun {
    int status = -1;
    std::string out;
    std::string err;
};

ZumctlRun Zumctl(const std::vector<std::string>& args) {
    platform::Console console(platform::Console::Mode::kCapture);
    ZumctlRun run;
    run.status = RunZumctl(args, console);
    run.out = console.Captured();
    run.err = console.CapturedErrors();
    return run;
}

std::string PortOf(const FakeServer& server) {
    return std::to_string(server.Port());
}

TEST(Zumctl, IdentityOnePartPerLineOrOneJsonObject) {
    FakeServer server(testing::SampleReplies);
    const ZumctlRun text = Zumctl({"--port", PortOf(server), "identity"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out,
              "name: SimDigitiser\n"
              "hardware version: 1.3\n"
              "serial: SIM0001\n"
              "model: ZUM7700\n"
              "server version: ZUM7700 Server Version: 01.06\n"
              "hardware info: Simulated receiver\n");
    EXPECT_EQ(text.err, "");

    // Global options may also follow the subcommand.
    const ZumctlRun json = Zumctl({"identity", "--json", "--port", PortOf(server)});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\"name\": \"SimDigitiser\", \"hardware_version\": \"1.3\", \"serial\": "
              "\"SIM0001\", \"model\": \"ZUM7700\", \"server_version\": \"ZUM7700 Server "
              "Version: 01.06\", \"hardware_info\": \"Simulated receiver\"}\n");
}

TEST(Zumctl, StatusSubcommands) {
    FakeServer server(testing::SampleReplies);
    const std::string port = PortOf(server);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"codes"}, "codes: 1 2 3 4 5 6 7 8 9 10 11 12 13 16 17 18 19 20 21 24 25 26 28\n"},
        {{"--json", "codes"},
         "{\"codes\": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 24, "
         "25, 26, 28]}\n"},
        {{"bins"},
         "bin configurations:\n"
         "  FftConfig  bins  spacing (Hz)\n"
         "  0          3009  46.875\n"
         "  0          3009  46.875\n"
         "  1          1669  3000\n"
         "  1          1669  3000\n"
         "  2          211   24000\n"
         "  2          211   24000\n"},
        {{"--json", "bins"},
         "{\"bin_configurations\": [{\"fft_config\": 0, \"bin_count\": 3009, \"bin_spacing_hz\": "
         "46.875}, {\"fft_config\": 0, \"bin_count\": 3009, \"bin_spacing_hz\": 46.875}, "
         "{\"fft_config\": 1, \"bin_count\": 1669, \"bin_spacing_hz\": 3000}, {\"fft_config\": "
         "1, \"bin_count\": 1669, \"bin_spacing_hz\": 3000}, {\"fft_config\": 2, \"bin_count\": "
         "211, \"bin_spacing_hz\": 24000}, {\"fft_config\": 2, \"bin_count\": 211, "
         "\"bin_spacing_hz\": 24000}]}\n"},
        {{"model-info"},
         "model: ZUM7700\nserial: SIM0001\nfirst date: 2012-06-12\nsecond date: 2013-06-12\n"},
        {{"last-client"}, "last client: 127.0.0.1\n"},
        {{"--json", "last-client"}, "{\"last_client\": \"127.0.0.1\"}\n"},
        {{"echo"}, "echo: 0x5A\n"},
        {{"echo", "--byte", "0x2A"}, "echo: 0x2A\n"},
        {{"--json", "echo", "--byte", "42"}, "{\"echo\": 42}\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST(Zumctl, ParamsShowsTheThreeGroupsByIdSw) {
    FakeServer server(testing::SampleReplies);
    const ZumctlRun run = Zumctl({"--port", PortOf(server), "params"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, run.out.find("word parameters:")),
              "byte parameters:\n"
              "  IdSw  value\n"
              "  6     1\n"
              "  7     2\n"
              "  8     3\n"
              "  9     4\n"
              "  10    1\n"
              "real parameters:\n"
              "  IdSw  value\n"
              "  2     30\n"
              "  13    1\n"
              "  11    30000000\n"
              "  12    9000\n"
              "  29    5000\n");
    EXPECT_NE(run.out.find("word parameters:\n  IdSw  value\n  14    1\n  15    1200\n"),
              std::string::npos);
    EXPECT_NE(run.out.find("  28    1\n"), std::string::npos);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(Zumctl, RawSendsTheBytesAndPrintsThePayloadAsHex) {
    FakeServer server([](const ReceivedRequest& request) {
        if (request.code == 200) return FakeResponse{};  // an unknown code: silence
        std::vector<uint8_t> reply = request.payload;
        reply.insert(reply.end(), 14, 0xEE);  // 18 bytes: two lines
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    });
    const std::string port = PortOf(server);

    const ZumctlRun run = Zumctl({"--port", port, "raw", "0x8001", "5a 43", "0001"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "5A 43 00 01 EE EE EE EE EE EE EE EE EE EE EE EE\n"
              "EE EE\n");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].code, 0x8001u);
    EXPECT_EQ(server.Requests()[0].payload, (std::vector<uint8_t>{0x5A, 0x43, 0x00, 0x01}));

    const ZumctlRun silent = Zumctl({"--port", port, "--timeout-ms", "300", "raw", "200"});
    EXPECT_EQ(silent.status, 1);
    EXPECT_EQ(silent.out, "no reply\n");
    EXPECT_EQ(silent.err, "");
    EXPECT_TRUE(server.Requests()[1].payload.empty());
}

TEST(Zumctl, FailuresAreOneLineOnStandardError) {
    testing::RefusingPort refusing;
    const std::string port = std::to_string(refusing.Port());
    for (const char* sub :
         {"identity", "params", "codes", "bins", "model-info", "last-client", "echo"}) {
        SCOPED_TRACE(sub);
        const ZumctlRun run = Zumctl({"--port", port, sub});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "zumctl: cannot connect to 127.0.0.1:" + port + ": Connection refused\n");
    }
    const ZumctlRun raw = Zumctl({"--port", port, "raw", "1"});
    EXPECT_EQ(raw.status, 1);
    EXPECT_EQ(raw.err, "zumctl: cannot connect to 127.0.0.1:" + port + ": Connection refused\n");

    FakeServer silent([](const ReceivedRequest&) { return FakeResponse{}; });
    const ZumctlRun timed_out =
        Zumctl({"--port", PortOf(silent), "--timeout-ms", "300", "identity"});
    EXPECT_EQ(timed_out.status, 1);
    EXPECT_EQ(timed_out.err, "zumctl: no reply to command 1 from 127.0.0.1:" + PortOf(silent) +
                                 " within 300 ms\n");
}

TEST(Zumctl, CommandLineErrorsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"no-such-command"},
        {"raw"},
        {"raw", "0x"},
        {"raw", "12z"},
        {"raw", "-1"},
        {"raw", "4294967296"},
        {"raw", "1", "5a4"},
        {"raw", "1", "zz"},
        {"echo", "--byte", "256"},
        {"--port", "0", "identity"},
        {"--port", "65536", "identity"},
        {"--timeout-ms", "0", "identity"},
    };
    for (const auto& args : cases) {
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_NE(run.err, "");
    }
    const ZumctlRun help = Zumctl({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: zumctl"), std::string::npos);
    EXPECT_NE(help.out.find("raw"), std::string::npos);
}

TEST(ZumctlArguments, NumbersInDecimalOrHex) {
    const struct {
        const char* text;
        uint64_t max;
        std::optional<uint64_t> value;
    } cases[] = {
        {"129", 0xFFFFFFFF, 129},
        {"0x8001", 0xFFFFFFFF, 0x8001},
        {"0XfF", 0xFF, 0xFF},
        {"0", 0xFF, 0},
        {"4294967295", 0xFFFFFFFF, 0xFFFFFFFF},
        {"4294967296", 0xFFFFFFFF, std::nullopt},
        {"0x100", 0xFF, std::nullopt},
        {"", 0xFF, std::nullopt},
        {"0x", 0xFF, std::nullopt},
        {"-1", 0xFF, std::nullopt},
        {"+1", 0xFF, std::nullopt},
        {"12a", 0xFFFF, std::nullopt},
        {" 12", 0xFFFF, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseUnsigned(c.text, c.max), c.value) << c.text;
}

TEST(ZumctlArguments, HexPayloads) {
    std::string problem;
    EXPECT_EQ(ParseHexBytes("5a 43\t00 0F", problem), (std::vector<uint8_t>{0x5A, 0x43, 0, 0x0F}));
    EXPECT_EQ(ParseHexBytes("5A430000", problem), (std::vector<uint8_t>{0x5A, 0x43, 0, 0}));
    EXPECT_EQ(ParseHexBytes("", problem), std::vector<uint8_t>{});
    EXPECT_FALSE(ParseHexBytes("5a4", problem));
    EXPECT_EQ(problem, "odd number of hex digits");
    EXPECT_FALSE(ParseHexBytes("0x5a", problem));
    EXPECT_EQ(problem, "'x' is not a hex digit");
}

TEST(ZumctlOutput, ValueTexts) {
    EXPECT_EQ(CellText(46.875f), "46.875");
    EXPECT_EQ(CellText(0.1f), "0.1");  // the float's own digits, not its double's
    EXPECT_EQ(CellText(30000000.0), "30000000");
    EXPECT_EQ(CellText(-0.5), "-0.5");
    EXPECT_EQ(CellText(1e300).size(), 301u);
    EXPECT_EQ(CellText(std::nan("")), "nan");
    EXPECT_EQ(CellText(-HUGE_VAL), "-inf");
    EXPECT_EQ(CellText(int64_t{-7}), "-7");

    Document doc;
    doc.Add("level_db", std::nan(""));
    EXPECT_EQ(doc.RenderJson(), "{\"level_db\": null}\n");  // JSON has no NaN

    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString(std::string("\n\x01\xE8", 3)), "\"\\u000a\\u0001\\u00e8\"");

    EXPECT_EQ(HexLines({}), "\n");
    const std::vector<uint8_t> sixteen(16, 0xAB);
    EXPECT_EQ(HexLines(sixteen), "AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB AB\n");
}

}  // namespace
}  // namespace zum::client
