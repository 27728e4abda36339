// zumctl run in-process against the fake server: the exact output of the subcommands in
// text and JSON, raw requests, the store subcommands' requests, the failure line and exit
// statuses; and the helpers behind them (number and hex arguments, JSON strings, number
// texts, hex lines, the tracking points' CSV).
#include "client/zumctl/zumctl_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/command_codes.h"
#include "client/fake_server.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"
#include "client/zumctl/store_commands.h"
#include "client/zumctl_run.h"
#include "common/byte_order.h"
#include "platform/console.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;

using testing::Zumctl;
using testing::ZumctlRun;

std::string PortOf(const FakeServer& server) {
    return std::to_string(server.Port());
}

// A directory of the test's own for input files, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zumctl-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `text` to a file named `name` in the directory; returns its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = (path_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

  private:
    std::filesystem::path path_;
};

// A status reply (0x8010) whose outcome of every store operation is `ok` (with `reason`),
// each read with a sequence one higher than any read before, so that zumctl always finds
// an outcome newer than the one it saw before its request.
std::vector<uint8_t> StatusWithOutcomes(bool ok, const std::string& reason) {
    static std::atomic<uint32_t> sequence{0};
    const uint32_t now = ++sequence;
    std::vector<uint8_t> reply;
    LeWriter<std::vector<uint8_t>> out(reply);
    out.U8(0);
    out.U8(4);
    for (uint8_t kind = 1; kind <= 4; ++kind) {
        out.U8(kind);
        out.U32(now);
        out.U8(ok ? 1 : 0);
        out.U16(static_cast<uint16_t>(reason.size()));
        out.Bytes(reason.data(), reason.size());
    }
    out.U8(0);
    return reply;
}

// Answers the store's commands like the server: 17 with two points, 29 with two band
// limits, 20 with a zero byte, 18, 19, 52 and the echo with the tag's first byte, and the
// status with every operation succeeded.
FakeResponse StoreReplies(const ReceivedRequest& request) {
    std::vector<uint8_t> reply;
    LeWriter<std::vector<uint8_t>> out(reply);
    if (request.code == kCmdGetServerStatus) {
        reply = StatusWithOutcomes(true, "");
    } else if (request.code == kCmdReadTrackingCal) {
        out.I32(2);
        out.U64(9000);
        out.F32(90.0f);
        out.I32(8192);
        out.U64(30000000);
        out.F32(89.905f);
        out.I32(-1);
    } else if (request.code == kCmdReadPreselBands) {
        out.I32(2);
        out.U64(150000);
        out.U64(300000000);
    } else if (request.code == kCmdReloadSettings) {
        out.U8(0);
    } else {
        out.U8(request.payload.at(0));
    }
    return FakeResponse{testing::ReplyFrame(request.code, reply), false};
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
              "hardware info: Simulated receiver\n"
              "settings: database\n");
    EXPECT_EQ(text.err, "");

    // Global options may also follow the subcommand.
    const ZumctlRun json = Zumctl({"identity", "--json", "--port", PortOf(server)});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\"name\": \"SimDigitiser\", \"hardware_version\": \"1.3\", \"serial\": "
              "\"SIM0001\", \"model\": \"ZUM7700\", \"server_version\": \"ZUM7700 Server "
              "Version: 01.06\", \"hardware_info\": \"Simulated receiver\", "
              "\"running_on_defaults\": 0}\n");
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
         "note: the server reports each configuration twice (pairs 1 and 2)\n"
         "bin configurations:\n"
         "  FftConfig  range              pair  bins  spacing (Hz)\n"
         "  0          below 150 kHz      1     3009  46.875\n"
         "  0          below 150 kHz      2     3009  46.875\n"
         "  1          150 kHz to 30 MHz  1     1669  3000\n"
         "  1          150 kHz to 30 MHz  2     1669  3000\n"
         "  2          from 30 MHz        1     211   24000\n"
         "  2          from 30 MHz        2     211   24000\n"},
        {{"--json", "bins"},
         "{\"note\": \"the server reports each configuration twice (pairs 1 and 2)\", "
         "\"bin_configurations\": [{\"fft_config\": 0, \"range\": \"below 150 kHz\", \"pair\": 1, "
         "\"bin_count\": 3009, \"bin_spacing_hz\": 46.875}, {\"fft_config\": 0, \"range\": "
         "\"below 150 kHz\", \"pair\": 2, \"bin_count\": 3009, \"bin_spacing_hz\": 46.875}, "
         "{\"fft_config\": 1, \"range\": \"150 kHz to 30 MHz\", \"pair\": 1, \"bin_count\": 1669, "
         "\"bin_spacing_hz\": 3000}, {\"fft_config\": 1, \"range\": \"150 kHz to 30 MHz\", "
         "\"pair\": 2, \"bin_count\": 1669, \"bin_spacing_hz\": 3000}, {\"fft_config\": 2, "
         "\"range\": \"from 30 MHz\", \"pair\": 1, \"bin_count\": 211, \"bin_spacing_hz\": "
         "24000}, {\"fft_config\": 2, \"range\": \"from 30 MHz\", \"pair\": 2, \"bin_count\": "
         "211, \"bin_spacing_hz\": 24000}]}\n"},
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
              "  IdSw  name          value\n"
              "  6     ClientByte6   1\n"
              "  7     ClientByte7   2\n"
              "  8     ClientByte8   3\n"
              "  9     ClientByte9   4\n"
              "  10    ClientByte10  1\n"
              "real parameters:\n"
              "  IdSw  name          value\n"
              "  2     ClientInt2    30\n"
              "  13    ClientInt13   1\n"
              "  11    ClientReal11  30000000\n"
              "  12    ClientReal12  9000\n"
              "  29    ClientReal29  5000\n");
    EXPECT_NE(
        run.out.find("word parameters:\n  IdSw  name          value\n  14    ClientWord14  1\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  28    ClientWord28  1\n"), std::string::npos);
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

    // --json: the reply's bytes as numbers, silence as null.
    const ZumctlRun json = Zumctl({"--port", port, "--json", "raw", "0x8001", "5a430001"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"code\": 32769, \"reply\": [90, 67, 0, 1, 238, 238, 238, 238, 238, "
              "238, 238, 238, 238, 238, 238, 238, 238, 238]}\n");
    const ZumctlRun json_silent =
        Zumctl({"--port", port, "--timeout-ms", "300", "--json", "raw", "200"});
    EXPECT_EQ(json_silent.out, "{\"reply\": null}\n");
}

TEST(Zumctl, StoreSubcommandsPrintTheServersTables) {
    FakeServer server(StoreReplies);
    const std::string port = PortOf(server);
    const std::string points_json =
        "{\"points\": [{\"freq_hz\": 9000, \"level\": 90, \"ref_level\": 8192}, "
        "{\"freq_hz\": 30000000, \"level\": 89.905, \"ref_level\": -1}]}\n";
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"tracking-cal", "get"}, "freq_hz,level,ref_level\n9000,90,8192\n30000000,89.905,-1\n"},
        {{"--json", "tracking-cal", "get"}, points_json},
        {{"tracking-cal", "get", "--json"}, points_json},
        {{"presel-bands"}, "150000\n300000000\n"},
        {{"--json", "presel-bands"}, "{\"freq_stop_hz\": [150000, 300000000]}\n"},
        {{"reload"}, "reload: done\n"},
        {{"--json", "reload"}, "{\"reload\": \"done\"}\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    // The reload reads the server's status before and after its request.
    const std::vector<uint32_t> codes = {17, 17,     17,     29, 29,    0x8010,
                                         20, 0x8010, 0x8010, 20, 0x8010};
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(requests[i].code, codes[i]);
        EXPECT_EQ(requests[i].payload, (std::vector<uint8_t>{'Z', 'C', 0, 0}));
    }
}

TEST(Zumctl, TrackingCalSetAndStoreSendTheFilesPoints) {
    FakeServer server(StoreReplies);
    const std::string port = PortOf(server);
    TempDir dir;
    // Heading, spaces, CR line ends, a blank line, hex and negative reference levels.
    const std::string file = dir.Write(
        "points.csv", "freq_hz, level ,ref_level\r\n\r\n3000000,1.5,0x2000\r\n1000000, -2 ,-7\r\n");

    const ZumctlRun set = Zumctl({"--port", port, "tracking-cal", "set", file});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "points set: 2\n");
    const ZumctlRun store = Zumctl({"--port", port, "--json", "tracking-cal", "store", file});
    EXPECT_EQ(store.status, 0) << store.err;
    EXPECT_EQ(store.out, "{\"points_stored\": 2}\n");

    std::vector<uint8_t> payload = {'Z', 'C', 0, 0};
    LeWriter<std::vector<uint8_t>> out(payload);
    out.I32(2);
    out.U64(3000000);
    out.F32(1.5f);
    out.I32(0x2000);
    out.U64(1000000);
    out.F32(-2.0f);
    out.I32(-7);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, kCmdSetTrackingCal);
    EXPECT_EQ(requests[0].payload, payload);  // the file's order, not sorted
    // The store is checked against the server's status before and after it.
    EXPECT_EQ(requests[1].code, kCmdGetServerStatus);
    EXPECT_EQ(requests[2].code, kCmdStoreTrackingCal);
    EXPECT_EQ(requests[2].payload, payload);
    EXPECT_EQ(requests[3].code, kCmdGetServerStatus);

    // A malformed line is reported with its number, and nothing at all is sent.
    const std::string bad = dir.Write("bad.csv", "1000,1,1\n\n2000,abc,1\n3000,1,1\n");
    const ZumctlRun malformed = Zumctl({"--port", port, "tracking-cal", "store", bad});
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.out, "");
    EXPECT_EQ(malformed.err, "zumctl: tracking-cal store: " + bad +
                                 ": line 3: level \"abc\" is not a finite number\n");
    const std::string missing = dir.Write("x", "") + ".missing";
    const ZumctlRun unreadable = Zumctl({"--port", port, "tracking-cal", "set", missing});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.err,
              "zumctl: tracking-cal set: cannot read " + missing + ": No such file or directory\n");
    EXPECT_EQ(server.Requests().size(), 4u);
}

TEST(Zumctl, CopyCalSendsTheBandsAndTheTableAndWaitsForTheCopysEnd) {
    FakeServer server(StoreReplies);
    const std::string port = PortOf(server);
    const ZumctlRun run =
        Zumctl({"--port", port, "copy-cal", "12000000", "20000000", "0x1C9C380", "--table", "pre"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "table: tblCal_Pre\nsource (Hz): 12000000\nfrom (Hz): 20000000\nto (Hz): 30000000\n");
    std::vector<uint8_t> payload = {'Z', 'C', 0, 0};
    LeWriter<std::vector<uint8_t>> out(payload);
    out.U64(12000000);
    out.U64(20000000);
    out.U64(30000000);
    out.U8(4);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].code, kCmdGetServerStatus);
    EXPECT_EQ(requests[1].code, kCmdCopyCalSection);
    EXPECT_EQ(requests[1].payload, payload);
    EXPECT_EQ(requests[2].code, kCmdEcho);             // answered once the copy has ended
    EXPECT_EQ(requests[3].code, kCmdGetServerStatus);  // and then its outcome
    EXPECT_EQ(server.Connections(), 1);

    const struct {
        std::vector<std::string> table;
        uint8_t selector;
    } tables[] = {{{}, 0},
                  {{"--table", "0dB"}, 0},
                  {{"--table", "10dB"}, 1},
                  {{"--table", "20dB"}, 2},
                  {{"--table", "30dB"}, 3}};
    for (const auto& t : tables) {
        std::vector<std::string> args = {"--port", port, "--json", "copy-cal", "1", "2", "3"};
        args.insert(args.end(), t.table.begin(), t.table.end());
        const ZumctlRun copy = Zumctl(args);
        EXPECT_EQ(copy.status, 0) << copy.err;
        requests = server.Requests();
        EXPECT_EQ(requests[requests.size() - 3].payload.back(), t.selector);
    }
    EXPECT_EQ(Zumctl({"--port", port, "--json", "copy-cal", "1", "2", "3", "--table", "10dB"}).out,
              "{\"table\": \"tblCal_10dB\", \"source_hz\": 1, \"from_hz\": 2, \"to_hz\": 3}\n");

    // A server that takes the copy but never confirms its end.
    FakeServer no_end([](const ReceivedRequest& request) {
        if (request.code == kCmdEcho) return FakeResponse{};
        return StoreReplies(request);
    });
    const ZumctlRun unconfirmed =
        Zumctl({"--port", PortOf(no_end), "--timeout-ms", "300", "copy-cal", "1", "2", "3"});
    EXPECT_EQ(unconfirmed.status, 1);
    EXPECT_EQ(unconfirmed.out, "");
    EXPECT_EQ(unconfirmed.err,
              "zumctl: the copy was requested, but its end was not confirmed: no reply to "
              "command 129 from 127.0.0.1:" +
                  PortOf(no_end) + " within 1200 ms (4 waits of 300 ms)\n");
}

// A server whose store operations fail: each subcommand prints the server's reason as its
// one failure line, nothing on standard output, and exits with 1.
TEST(Zumctl, FailedStoreOperationsExitWithTheServersReason) {
    FakeServer server([](const ReceivedRequest& request) {
        if (request.code == kCmdGetServerStatus) {
            return FakeResponse{
                testing::ReplyFrame(request.code, StatusWithOutcomes(false, "database is locked")),
                false};
        }
        return StoreReplies(request);
    });
    const std::string port = PortOf(server);
    TempDir dir;
    const std::string file = dir.Write("points.csv", "1000,1,1\n");
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"reload"}, "zumctl: reload failed: database is locked\n"},
        {{"tracking-cal", "store", file},
         "zumctl: tracking-cal store failed: database is locked\n"},
        {{"copy-cal", "1", "2", "3"}, "zumctl: copy-cal failed: database is locked\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }

    // A server that answers the status but recorded no newer outcome is no success either.
    FakeServer silent_outcome([](const ReceivedRequest& request) {
        if (request.code == kCmdGetServerStatus) {
            return FakeResponse{
                testing::ReplyFrame(request.code, testing::SampleServerStatusPayload(false)),
                false};
        }
        return StoreReplies(request);
    });
    const ZumctlRun none = Zumctl({"--port", PortOf(silent_outcome), "reload"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "zumctl: reload failed: the server recorded no outcome\n");
}

TEST(Zumctl, StatusShowsDefaultsOutcomesAndProblems) {
    FakeServer server([](const ReceivedRequest& request) {
        std::vector<uint8_t> reply;
        LeWriter<std::vector<uint8_t>> out(reply);
        if (request.code != kCmdGetServerStatus) return testing::SampleReplies(request);
        const std::string reason = "tblGeneralParam: unable to open database file";
        const std::string problem = "Not working: sound output (no device opened)";
        out.U8(1);
        out.U8(2);
        out.U8(1);  // the reload failed
        out.U32(3);
        out.U8(0);
        out.U16(static_cast<uint16_t>(reason.size()));
        out.Bytes(reason.data(), reason.size());
        out.U8(3);  // the copy succeeded
        out.U32(1);
        out.U8(1);
        out.U16(0);
        out.U8(1);
        out.U16(static_cast<uint16_t>(problem.size()));
        out.Bytes(problem.data(), problem.size());
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    });
    const std::string port = PortOf(server);
    const ZumctlRun text = Zumctl({"--port", port, "status"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "running on defaults: yes\n"
              "outcomes:\n"
              "  operation  sequence  ok   reason\n"
              "  reload     3         no   tblGeneralParam: unable to open database file\n"
              "  copy-cal   1         yes  \n"
              "problems:\n"
              "  not working\n"
              "  Not working: sound output (no device opened)\n");
    const ZumctlRun json = Zumctl({"--port", port, "--json", "status"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out,
              "{\"running_on_defaults\": 1, \"outcomes\": [{\"operation\": \"reload\", "
              "\"sequence\": 3, \"ok\": 0, \"reason\": \"tblGeneralParam: unable to open "
              "database file\"}, {\"operation\": \"copy-cal\", \"sequence\": 1, \"ok\": 1, "
              "\"reason\": \"\"}], \"problems\": [{\"text\": \"Not working: sound output (no "
              "device opened)\"}]}\n");
    // identity and params say that the settings are the built-in defaults.
    const ZumctlRun identity = Zumctl({"--port", port, "identity"});
    EXPECT_NE(identity.out.find("\nsettings: built-in defaults (no settings load has succeeded; "
                                "see zumctl status)\n"),
              std::string::npos)
        << identity.out;
    const ZumctlRun params = Zumctl({"--port", port, "--json", "params"});
    EXPECT_NE(params.out.find("\"running_on_defaults\": 1}"), std::string::npos) << params.out;
}

TEST(Zumctl, FailuresAreOneLineOnStandardError) {
    testing::RefusingPort refusing;
    const std::string port = std::to_string(refusing.Port());
    for (const std::vector<std::string>& sub :
         std::vector<std::vector<std::string>>{{"identity"},
                                               {"params"},
                                               {"codes"},
                                               {"bins"},
                                               {"model-info"},
                                               {"last-client"},
                                               {"echo"},
                                               {"tracking-cal", "get"},
                                               {"presel-bands"},
                                               {"reload"},
                                               {"status"},
                                               {"copy-cal", "1", "2", "3"}}) {
        SCOPED_TRACE(sub[0]);
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), sub.begin(), sub.end());
        const ZumctlRun run = Zumctl(args);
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
    EXPECT_EQ(timed_out.err, "zumctl: server busy: both client slots in use (127.0.0.1:" +
                                 PortOf(silent) +
                                 " took the connection but answered nothing on it; no reply to "
                                 "command 1 within 1200 ms (4 waits of 300 ms))\n");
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
        {"tracking-cal"},
        {"tracking-cal", "set"},
        {"tracking-cal", "put", "x.csv"},
        {"copy-cal", "1", "2"},
        {"copy-cal", "1", "2", "3MHz"},
        {"copy-cal", "1", "-2", "3"},
        {"copy-cal", "1", "2", "3", "--table", "40dB"},
    };
    for (const auto& args : cases) {
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_NE(run.err, "");
    }
    // A mistyped or missing subcommand is named, with the ones there are.
    const struct {
        std::vector<std::string> args;
        const char* text;
    } named[] = {
        {{"swep"}, "zumctl: unknown subcommand 'swep' (one of: identity, "},
        {{"--port", "1", "trgen", "gett"},
         "zumctl: unknown subcommand 'gett' of trgen (one of: reg, set, get)"},
        {{"nco-offset"}, "zumctl: nco-offset needs a subcommand (one of: get, set)"},
    };
    for (const auto& c : named) {
        const ZumctlRun run = Zumctl(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind(c.text, 0), 0u) << run.err;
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

TEST(ZumctlTrackingCsv, PointsReadBackAsWritten) {
    const std::vector<TrackingCalPoint> points = {
        {9000, 90.0f, 8192}, {18446744073709551615u, 89.997f, -1}, {1, 0.1f, 2147483647}};
    const std::string csv = TrackingCalCsv(points);
    EXPECT_EQ(csv,
              "freq_hz,level,ref_level\n9000,90,8192\n18446744073709551615,89.997,-1\n"
              "1,0.1,2147483647\n");
    std::string problem;
    EXPECT_EQ(ParseTrackingCalCsv(csv, problem), points) << problem;
    // Without the heading, without the last line end, with spaces and a hex pattern.
    EXPECT_EQ(ParseTrackingCalCsv(" 9000 ,\t90, 0x2000\n1,0.1,0xFFFFFFFF", problem),
              (std::vector<TrackingCalPoint>{{9000, 90.0f, 8192}, {1, 0.1f, -1}}))
        << problem;
}

TEST(ZumctlTrackingCsv, MalformedTextNamesItsLine) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "no points"},
        {"freq_hz,level,ref_level\n\n \r\n", "no points"},
        {"1,2", "line 1: expected 3 fields (freq_hz,level,ref_level), found 2"},
        {"1,2,3,4", "line 1: expected 3 fields (freq_hz,level,ref_level), found 4"},
        {"1,2,3\nfreq_hz,level,ref_level\n",
         "line 2: freq_hz \"freq_hz\" is not a whole number of Hz"},
        {"\n\n-1,2,3", "line 3: freq_hz \"-1\" is not a whole number of Hz"},
        {"18446744073709551616,2,3",
         "line 1: freq_hz \"18446744073709551616\" is not a whole number of Hz"},
        {"1.5,2,3", "line 1: freq_hz \"1.5\" is not a whole number of Hz"},
        {"1,,3", "line 1: level \"\" is not a finite number"},
        {"1,nan,3", "line 1: level \"nan\" is not a finite number"},
        {"1,inf,3", "line 1: level \"inf\" is not a finite number"},
        {"1,1e39,3", "line 1: level \"1e39\" is not a finite number"},
        {"1,2 dB,3", "line 1: level \"2 dB\" is not a finite number"},
        {"1,2,2147483648", "line 1: ref_level \"2147483648\" is not a 32-bit integer"},
        {"1,2,0x100000000", "line 1: ref_level \"0x100000000\" is not a 32-bit integer"},
        {"1,2,3.0", "line 1: ref_level \"3.0\" is not a 32-bit integer"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseTrackingCalCsv(c.text, problem)) << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

TEST(ZumctlTrackingCsv, NoMorePointsThanOneRequestCarries) {
    std::string text;
    for (size_t i = 0; i < kMaxTrackingCalPoints; ++i) text += "1000,1,1\n";
    std::string problem;
    const auto most = ParseTrackingCalCsv(text, problem);
    ASSERT_TRUE(most) << problem;
    EXPECT_EQ(most->size(), kMaxTrackingCalPoints);
    text += "1000,1,1\n";
    EXPECT_FALSE(ParseTrackingCalCsv(text, problem));
    EXPECT_EQ(problem, "line 15999: more than 15998 points, the most one request carries");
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
