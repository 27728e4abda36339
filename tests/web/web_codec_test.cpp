// The web console's pure parts: the setup object to and from a ScanSetup (every shipped
// template round trip, and the setups zumctl's scan would refuse), the trace event's hand
// written JSON, the access checks, and the event hub's replay.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "client/precompliance/scan_run.h"
#include "client/precompliance/scan_setup.h"
#include "client/web/access_guard.h"
#include "client/web/event_stream.h"
#include "client/web/json_codec.h"
#include "web/web_test_support.h"

namespace zum::client::web {
namespace {

using nlohmann::json;
using testing::DataDir;

json ShippedSetupJson(const std::string& id) {
    std::string problem;
    const auto setup = precompliance::LoadScanSetup(DataDir() + "/setups/" + id + ".toml", problem);
    EXPECT_TRUE(setup) << problem;
    return setup ? SetupToJson(*setup) : json();
}

TEST(WebSetupJson, EveryShippedSetupRoundTripsThroughTheSetupObject) {
    const DataFolder folder(DataDir());
    const auto setups = folder.Setups();
    ASSERT_EQ(setups.size(), 6u);
    for (const SetupListing& listing : setups) {
        SCOPED_TRACE(listing.id);
        std::string problem;
        const auto original = precompliance::LoadScanSetup(
            (folder.Root() / "setups" / (listing.id + ".toml")).string(), problem);
        ASSERT_TRUE(original) << problem;
        EXPECT_EQ(listing.name, original->name);
        const json object = json::parse(DumpJson(SetupToJson(*original)));
        const auto back = SetupFromJson(object, folder, problem);
        ASSERT_TRUE(back) << problem << "\n" << object.dump(1);
        EXPECT_EQ(back->name, original->name);
        ASSERT_EQ(back->limit_paths.size(), original->limit_paths.size());
        for (size_t i = 0; i < back->limit_paths.size(); ++i)
            EXPECT_TRUE(
                std::filesystem::equivalent(back->limit_paths[i], original->limit_paths[i]));
        ASSERT_EQ(back->transducer_paths.size(), original->transducer_paths.size());
        for (size_t i = 0; i < back->transducer_paths.size(); ++i) {
            EXPECT_TRUE(std::filesystem::equivalent(back->transducer_paths[i],
                                                    original->transducer_paths[i]));
        }
        ASSERT_EQ(back->ranges.size(), original->ranges.size());
        for (size_t i = 0; i < back->ranges.size(); ++i) {
            EXPECT_EQ(back->ranges[i].start_hz, original->ranges[i].start_hz);
            EXPECT_EQ(back->ranges[i].stop_hz, original->ranges[i].stop_hz);
            EXPECT_EQ(back->ranges[i].detector_mask, original->ranges[i].detector_mask);
            EXPECT_EQ(back->ranges[i].meas_time_ms, original->ranges[i].meas_time_ms);
            EXPECT_EQ(back->ranges[i].attenuation_db, original->ranges[i].attenuation_db);
            EXPECT_EQ(back->ranges[i].passes, original->ranges[i].passes);
        }
        EXPECT_EQ(back->peaks.min_spacing_hz, original->peaks.min_spacing_hz);
        EXPECT_EQ(back->peaks.per_subrange, original->peaks.per_subrange);
        EXPECT_EQ(back->peaks.acceptance_db, original->peaks.acceptance_db);
        EXPECT_EQ(back->peaks.subrange_edges_hz, original->peaks.subrange_edges_hz);
        EXPECT_EQ(back->final_detector_mask, original->final_detector_mask);
        EXPECT_EQ(back->final_meas_time_ms, original->final_meas_time_ms);
        // Checked as zumctl's scan checks it, the shipped template can be measured.
        std::vector<std::string> notices;
        EXPECT_TRUE(precompliance::PrepareScan(*back, listing.id, notices, problem)) << problem;
    }
}

// What a change of the conducted template does: refused by the setup object's reading or by
// the scan's checks, with a problem that names the reason.
struct Refusal {
    const char* what;
    std::function<void(json&)> change;
    const char* problem_part;
};

TEST(WebSetupJson, RefusesWhatZumctlScanRefuses) {
    const DataFolder folder(DataDir());
    const Refusal refusals[] = {
        {"unknown limit id", [](json& s) { s["limits"] = {"no_such_limit.csv"}; },
         "unknown limit \"no_such_limit.csv\""},
        {"limit id with a parent step",
         [](json& s) { s["limits"] = {"../limits/en55032_class_b_conducted_qp.csv"}; },
         "is not a file name of the data folder"},
        {"limit id that is a path", [](json& s) { s["limits"] = {"/etc/passwd"}; },
         "is not a file name of the data folder"},
        {"limit id with a backslash", [](json& s) { s["limits"] = {"..\\x.csv"}; },
         "is not a file name of the data folder"},
        {"limit id that is two dots", [](json& s) { s["limits"] = {".."}; },
         "is not a file name of the data folder"},
        {"hidden limit id", [](json& s) { s["limits"] = {".hidden.csv"}; },
         "is not a file name of the data folder"},
        {"transducer id in a folder", [](json& s) { s["transducers"] = {"sub/example_cable.csv"}; },
         "is not a file name of the data folder"},
        {"unknown transducer", [](json& s) { s["transducers"] = {"lisn.csv"}; },
         "unknown transducer \"lisn.csv\""},
        {"unit mismatch", [](json& s) { s["limits"] = {"en55032_class_b_radiated_10m_qp.csv"}; },
         "is in dBuV/m but the transducers give dBuV (add the antenna factor)"},
        {"transducer that does not cover the range",
         [](json& s) {
             s["limits"] = {"en55032_class_b_radiated_10m_qp.csv"};
             s["transducers"] = {"example_antenna_factor.csv"};
         },
         "the transducer \"example broadband antenna\" does not cover 150 kHz to 30 MHz"},
        {"range outside the coverage",
         [](json& s) {
             s["ranges"][0]["start_hz"] = 400000000;
             s["ranges"][0]["stop_hz"] = 500000000;
         },
         "no range of the setup can be measured"},
        {"unknown detector",
         [](json& s) {
             s["ranges"][0]["detectors"] = {"pk", "peak"};
         },
         "range 1: detectors: not a detector (pk, qp, av, rms, rmsav): peak"},
        {"no detectors", [](json& s) { s["final"]["detectors"] = json::array(); },
         "final: detectors is empty"},
        {"attenuation between steps", [](json& s) { s["ranges"][0]["attenuation_db"] = 5; },
         "range 1: attenuation_db must be -10, 0, 10, 20 or 30"},
        {"measurement time 0", [](json& s) { s["ranges"][0]["meas_time_ms"] = 0; },
         "range 1: meas_time_ms must be a whole number from 1 to 65535"},
        {"fractional passes", [](json& s) { s["ranges"][0]["passes"] = 1.5; },
         "range 1: passes must be a whole number from 1 to 1000"},
        {"stop below start", [](json& s) { s["ranges"][0]["stop_hz"] = 100000; },
         "range 1: stop lies below start"},
        {"start missing", [](json& s) { s["ranges"][0].erase("start_hz"); },
         "range 1: start_hz is missing"},
        {"no ranges", [](json& s) { s["ranges"] = json::array(); }, "at least one range is needed"},
        {"unknown key", [](json& s) { s["rangez"] = 1; }, "unknown key rangez"},
        {"unknown key of the peaks", [](json& s) { s["peaks"]["spacing"] = 1; },
         "peaks: unknown key spacing"},
        {"limits not a list", [](json& s) { s["limits"] = "x.csv"; },
         "limits must be a list of texts"},
        {"not an object", [](json& s) { s = json::array(); }, "the setup must be a JSON object"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        json object = ShippedSetupJson("en55032_class_b_conducted");
        refusal.change(object);
        std::string problem;
        auto setup = SetupFromJson(object, folder, problem);
        if (setup) {
            std::vector<std::string> notices;
            EXPECT_FALSE(precompliance::PrepareScan(*setup, "x", notices, problem));
        }
        EXPECT_NE(problem.find(refusal.problem_part), std::string::npos) << problem;
    }
}

TEST(WebSetupJson, FrequenciesMayBeTextAndARangePastTheCoverageIsClipped) {
    json object = ShippedSetupJson("en55032_class_b_conducted");
    object["ranges"][0]["start_hz"] = "5k";
    object["ranges"][0]["stop_hz"] = "30M";
    std::string problem;
    const auto setup = SetupFromJson(object, DataFolder(DataDir()), problem);
    ASSERT_TRUE(setup) << problem;
    EXPECT_EQ(setup->ranges[0].start_hz, 5000u);
    std::vector<std::string> notices;
    const auto scan = precompliance::PrepareScan(*setup, "x", notices, problem);
    ASSERT_TRUE(scan) << problem;
    EXPECT_EQ(scan->ranges[0].start_hz, 9000u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("is measured from 9 kHz to 30 MHz"), std::string::npos) << notices[0];
}

TEST(WebTraceEvent, CarriesEveryBinInShortFormsAndNullForNoReading) {
    precompliance::PrescanBins bins;
    bins.detectors = {"pk", "av"};
    bins.freqs_hz = {150000.0, 150046.875, 1e7 + 0.5};
    bins.levels = {{10.004, -3.456, 60.0}, {std::nan(""), 1.0 / 3.0, 59.999}};
    const std::string data = TraceEventData(2, 3, bins);
    EXPECT_EQ(data.find('\n'), std::string::npos);
    EXPECT_EQ(data,
              "{\"range\":2,\"pass\":3,\"detectors\":[\"pk\",\"av\"],"
              "\"freqs_hz\":[150000,150046.875,10000000.5],"
              "\"levels\":[[10.00,-3.46,60.00],[null,0.33,60.00]]}");
    const json parsed = json::parse(data);
    EXPECT_EQ(parsed["freqs_hz"][1].get<double>(), 150046.875);
    EXPECT_TRUE(parsed["levels"][1][0].is_null());
}

TEST(WebAccess, LoopbackHostsAndTokens) {
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"})
        EXPECT_TRUE(IsLoopbackHost(host)) << host;
    for (const char* host : {"", "127.0.0", "127.0.0.1.evil.example", "128.0.0.1", "0.0.0.0",
                             "192.168.1.10", "evil.example", "localhost.evil.example", "127..0.1"})
        EXPECT_FALSE(IsLoopbackHost(host)) << host;
    EXPECT_EQ(HostOfHostHeader("127.0.0.1:8080"), "127.0.0.1");
    EXPECT_EQ(HostOfHostHeader("[::1]:8080"), "::1");
    EXPECT_EQ(HostOfHostHeader("localhost"), "localhost");

    const auto token = MakeAccessToken();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*token, *MakeAccessToken());
    EXPECT_TRUE(TokensEqual(*token, *token));
    EXPECT_FALSE(TokensEqual("", *token));
    EXPECT_FALSE(TokensEqual(token->substr(0, 31), *token));
    EXPECT_FALSE(TokensEqual(*token + "0", *token));
    std::string flipped = *token;
    flipped[31] = flipped[31] == '0' ? '1' : '0';
    EXPECT_FALSE(TokensEqual(flipped, *token));
    EXPECT_FALSE(TokensEqual("", ""));  // no token is never the token

    EXPECT_EQ(RequestToken("Bearer abc", "def"), "abc");
    EXPECT_EQ(RequestToken("", "def"), "def");
    EXPECT_EQ(RequestToken("Basic abc", ""), "");
}

TEST(WebEventHub, ANewSubscriberGetsTheStateThenTheCurrentScansEventsOnly) {
    EventHub hub;
    hub.BeginScan("scan", "{\"n\":1}");
    hub.Publish("trace", "{\"old\":1}", EventHub::Kept::kReplay);
    const uint64_t early = hub.Subscribe(EventChunk("state", "{}"));
    hub.BeginScan("scan", "{\"n\":2}");  // a new scan: the replay starts again
    hub.Publish("state", "{\"s\":1}", EventHub::Kept::kLive);
    hub.Publish("trace", "{\"new\":1}", EventHub::Kept::kReplay);
    const uint64_t late = hub.Subscribe(EventChunk("state", "{\"s\":2}"));
    EXPECT_EQ(*hub.Next(late, std::chrono::milliseconds(0)),
              "event: state\ndata: {\"s\":2}\n\n"
              "event: scan\ndata: {\"n\":2}\n\n"
              "event: trace\ndata: {\"new\":1}\n\n");
    EXPECT_EQ(*hub.Next(early, std::chrono::milliseconds(0)),
              "event: state\ndata: {}\n\n"
              "event: scan\ndata: {\"n\":1}\n\n"
              "event: trace\ndata: {\"old\":1}\n\n"
              "event: scan\ndata: {\"n\":2}\n\n"
              "event: state\ndata: {\"s\":1}\n\n"
              "event: trace\ndata: {\"new\":1}\n\n");
    EXPECT_EQ(*hub.Next(late, std::chrono::milliseconds(1)), "");  // nothing: keep-alive time
    hub.Close();
    EXPECT_FALSE(hub.Next(late, std::chrono::milliseconds(1)));
}

TEST(WebEventHub, TheReplayKeepsTracesOnlyUpToItsBoundButEveryOtherEvent) {
    EventHub hub;
    hub.BeginScan("scan", "{}");
    const std::string trace(1u << 20, 'x');
    const size_t kept = EventHub::kMaxReplayBulkBytes / (trace.size() + 32);
    for (size_t i = 0; i < kept + 5; ++i) hub.Publish("trace", trace, EventHub::Kept::kReplayBulk);
    hub.Publish("final", "{}", EventHub::Kept::kReplay);
    EXPECT_EQ(hub.ReplayEvents(), 1 + kept + 1);
    EXPECT_LE(hub.ReplayBytes(), EventHub::kMaxReplayBulkBytes + 64);
    const uint64_t id = hub.Subscribe(EventChunk("state", "{}"));
    const std::string replay = *hub.Next(id, std::chrono::milliseconds(0));
    EXPECT_EQ(replay.size() - replay.rfind("event: final"),
              std::string("event: final\ndata: {}\n\n").size());
}

}  // namespace
}  // namespace zum::client::web
