// The web console on a whole server: zum7700-server in-process on the unpaced simulated
// receiver, whose scene holds a 60 dBuV tone at 10.003 MHz. The shipped conducted template
// scanned from the page's API: the events in their order, the final row at the tone, a page
// that connects afterwards replayed the whole scan, the four downloads; the slot held only
// while scanning; both slots taken, a stop from the page and one from another client.
#include <gtest/gtest.h>

#include <cmath>

#include "client/client.h"
#include "client/sweep_client.h"
#include "common/server_fixture.h"
#include "web/web_test_support.h"

namespace zum::client::web {
namespace {

using nlohmann::json;
using testing::ConsoleAt;
using testing::Event;
using testing::EventReader;
using testing::RunningConsole;

json Body(const httplib::Result& result) {
    return result ? json::parse(result->body, nullptr, false) : json();
}

class WebScanOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.environment.settings.sim.paced = false;
        ASSERT_TRUE(server_.Start()) << server_.console.Captured();
    }
    uint16_t ServerPort() const { return server_.Port(); }

    json ConductedSetup(httplib::Client& http) {
        return Body(http.Get("/api/setups/en55032_class_b_conducted"));
    }

    zum::testing::ServerFixture server_;
};

bool IsDone(const Event& event) {
    return event.name == "done";
}

TEST_F(WebScanOnServer, TheConductedTemplateStreamsItsScanAndFindsTheTone) {
    RunningConsole console(ConsoleAt(ServerPort()));
    auto http = console.Http();
    EventReader live(console.Port());
    auto start = http->Post("/api/scan/start", ConductedSetup(*http).dump(), "application/json");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 202) << start->body;
    EXPECT_EQ(Body(start), (json{{"ok", true}}));
    // One scan at a time.
    auto again = http->Post("/api/scan/start", ConductedSetup(*http).dump(), "application/json");
    ASSERT_TRUE(again);
    if (again->status != 202) {  // unless the first one has already ended
        EXPECT_EQ(again->status, 409);
        EXPECT_EQ(Body(again)["kind"], "running");
    }

    const int done = live.WaitFor(IsDone);
    ASSERT_GE(done, 0) << live.Raw();
    const std::vector<Event> events = live.Events();
    EXPECT_EQ(events[static_cast<size_t>(done)].data["state"], "done") << live.Raw();
    EXPECT_EQ(events[static_cast<size_t>(done)].data["verdict"], "FAIL");  // above av

    // scan, then traces, then the peaks, then the finals, then done.
    std::vector<std::string> order;
    for (const Event& event : events) {
        if (event.name == "state") continue;
        if (!order.empty() && order.back() == event.name) continue;
        order.push_back(event.name);
        if (event.name == "done") break;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"scan", "trace", "peaks", "final", "done"}));

    const Event* scan = nullptr;
    size_t bins = 0;
    double tone_level = -1000;
    std::vector<json> finals;
    bool held_seen = false;
    for (const Event& event : events) {
        if (event.name == "scan" && scan == nullptr) scan = &event;
        if (event.name == "state" && event.data["slot"] == "held") held_seen = true;
        if (event.name == "final") finals.push_back(event.data);
        if (event.name != "trace") continue;
        EXPECT_EQ(event.data["detectors"], (json{"pk", "av"}));
        EXPECT_EQ(event.data["range"], 0);
        EXPECT_EQ(event.data["pass"], 1);
        const json& freqs = event.data["freqs_hz"];
        ASSERT_EQ(event.data["levels"].size(), 2u);
        ASSERT_EQ(event.data["levels"][0].size(), freqs.size());
        bins += freqs.size();
        for (size_t i = 0; i < freqs.size(); ++i) {
            const double f = freqs[i].get<double>();
            EXPECT_GE(f, 150000.0);
            EXPECT_LE(f, 30000000.0);
            if (std::fabs(f - 10003000.0) < 3000.0 && event.data["levels"][0][i].is_number())
                tone_level = std::max(tone_level, event.data["levels"][0][i].get<double>());
        }
    }
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->data["unit"], "dBuV");
    EXPECT_EQ(scan->data["name"], "EN 55032 class B conducted, mains port");
    EXPECT_EQ(scan->data["ranges"],
              (json{{{"start_hz", 150000}, {"stop_hz", 30000000}, {"detectors", {"pk", "av"}}}}));
    ASSERT_EQ(scan->data["limits"].size(), 2u);
    EXPECT_EQ(scan->data["limits"][0]["detector"], "qp");
    EXPECT_EQ(scan->data["limits"][0]["points"][0], (json{150000.0, 66.0}));
    EXPECT_EQ(scan->data["band_edges_hz"], (json{500000.0, 5000000.0}));
    // Every bin of the prescan once (3 kHz apart from 150 kHz to 30 MHz).
    EXPECT_NEAR(static_cast<double>(bins), (30e6 - 150e3) / 3000.0, 1669.0);
    EXPECT_NEAR(tone_level, 60.0, 1.5);
    EXPECT_TRUE(held_seen);

    const auto at_tone = std::find_if(finals.begin(), finals.end(), [](const json& row) {
        return std::fabs(row["freq_hz"].get<double>() - 10003000.0) <= 3000.0;
    });
    ASSERT_NE(at_tone, finals.end()) << live.Raw();
    EXPECT_NEAR((*at_tone)["levels"]["qp"].get<double>(), 60.0, 1.0);
    EXPECT_NEAR((*at_tone)["levels"]["av"].get<double>(), 60.0, 1.0);
    EXPECT_TRUE((*at_tone)["levels"]["pk"].is_number());
    EXPECT_EQ((*at_tone)["pass"], false);
    ASSERT_EQ((*at_tone)["checks"].size(), 2u);
    EXPECT_EQ((*at_tone)["checks"][1]["detector"], "av");
    EXPECT_NEAR((*at_tone)["checks"][1]["limit_db"].get<double>(), 50.0, 0.01);
    EXPECT_EQ((*at_tone)["checks"][1]["pass"], false);

    // The slot is given back once the scan ended.
    const json state = Body(http->Get("/api/state"));
    EXPECT_EQ(state["scan"]["state"], "done");
    EXPECT_EQ(state["slot"], "released");
    EXPECT_EQ(state["server"]["reachable"], true);
    EXPECT_EQ(state["receiver"]["attenuation_db"], 10);

    // A page that connects now is given the state and the whole scan again.
    EventReader late(console.Port());
    ASSERT_GE(late.WaitFor(IsDone), 0) << late.Raw();
    const std::vector<Event> replay = late.Events();
    EXPECT_EQ(replay.front().name, "state");
    EXPECT_EQ(replay.front().data["scan"]["state"], "done");
    std::vector<std::string> live_names;
    std::vector<std::string> replay_names;
    for (const Event& event : events)
        if (event.name != "state" && live_names.size() < 1000) live_names.push_back(event.name);
    for (const Event& event : replay)
        if (event.name != "state") replay_names.push_back(event.name);
    EXPECT_EQ(replay_names, live_names);

    // The downloads: the report of zumctl scan's writers.
    struct Download {
        const char* path;
        const char* type;
        const char* begins;
    };
    for (const Download& d : {Download{"/api/report.csv", "text/csv", "# EN 55032 class B"},
                              Download{"/api/report.json", "application/json", "{"},
                              Download{"/api/report.svg", "image/svg+xml", "<?xml"},
                              Download{"/api/report.html", "text/html", "<!DOCTYPE html>"}}) {
        SCOPED_TRACE(d.path);
        auto report = http->Get(d.path);
        ASSERT_TRUE(report);
        EXPECT_EQ(report->status, 200);
        EXPECT_EQ(report->get_header_value("Content-Type").rfind(d.type, 0), 0u);
        EXPECT_EQ(report->get_header_value("Content-Disposition").rfind("attachment", 0), 0u);
        EXPECT_EQ(report->body.rfind(d.begins, 0), 0u) << report->body.substr(0, 80);
    }
    const std::string csv = http->Get("/api/report.csv")->body;
    EXPECT_NE(csv.find("\n10003500,"), std::string::npos) << csv;
    EXPECT_NE(csv.find("# verdict: FAIL"), std::string::npos) << csv;
}

TEST_F(WebScanOnServer, BothSlotsTakenIsReportedBusy) {
    ClientOptions options;
    options.port = ServerPort();
    Client first(options);
    Client second(options);
    ASSERT_TRUE(first.GetIdentity());
    ASSERT_TRUE(second.GetIdentity());
    RunningConsole console(ConsoleAt(ServerPort(), 1000));
    auto http = console.Http();
    EventReader events(console.Port());
    auto start = http->Post("/api/scan/start", ConductedSetup(*http).dump(), "application/json");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 503);
    EXPECT_EQ(Body(start)["kind"], "busy");
    EXPECT_NE(Body(start)["error"].get<std::string>().find("server busy: both client slots in use"),
              std::string::npos)
        << start->body;
    EXPECT_GE(events.WaitFor(
                  [](const Event& e) { return e.name == "error" && e.data["kind"] == "busy"; }),
              0)
        << events.Raw();
    EXPECT_EQ(Body(http->Get("/api/state"))["slot"], "released");
}

// A setup that keeps the receiver busy for long: many passes of a continuous sweep.
json LongSetup(json setup) {
    setup["ranges"][0]["passes"] = 1000;
    return setup;
}

TEST_F(WebScanOnServer, TraceBinsAreCoalescedAndEachPassSentOnce) {
    auto options = ConsoleAt(ServerPort());
    // Nothing is sent before a sweep ends: all of a sweep's bins, one event per pass.
    options.console.trace_interval = std::chrono::hours(1);
    RunningConsole console(options);
    auto http = console.Http();
    EventReader events(console.Port());
    json setup = ConductedSetup(*http);
    setup["ranges"][0]["passes"] = 3;
    auto start = http->Post("/api/scan/start", setup.dump(), "application/json");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 202) << start->body;
    ASSERT_GE(events.WaitFor(IsDone), 0) << events.Raw();
    std::vector<int> passes;
    for (const Event& event : events.Events()) {
        if (event.name != "trace") continue;
        passes.push_back(event.data["pass"].get<int>());
        const size_t bins = event.data["freqs_hz"].size();
        EXPECT_NEAR(static_cast<double>(bins), (30e6 - 150e3) / 3000.0, 1669.0);
    }
    EXPECT_EQ(passes, (std::vector<int>{1, 2, 3}));
    const TraceFigures figures = console.Console().Session().Traces();
    EXPECT_EQ(figures.events, 3u);
    EXPECT_GT(figures.bytes, figures.bins * 10);  // a frequency and two levels a bin
    EXPECT_LT(figures.bytes, figures.bins * 30);
}

TEST_F(WebScanOnServer, AStopFromThePageStopsTheSweepOnTheServer) {
    RunningConsole console(ConsoleAt(ServerPort()));
    auto http = console.Http();
    EventReader events(console.Port());
    auto start =
        http->Post("/api/scan/start", LongSetup(ConductedSetup(*http)).dump(), "application/json");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 202) << start->body;
    ASSERT_GE(events.WaitForEvent("trace"), 0) << events.Raw();
    auto stop = http->Post("/api/scan/stop", "", "application/json");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200);
    const int done = events.WaitFor(IsDone);
    ASSERT_GE(done, 0) << events.Raw();
    const json data = events.Events()[static_cast<size_t>(done)].data;
    EXPECT_EQ(data["state"], "stopped");
    EXPECT_TRUE(data["verdict"].is_null());
    const json state = Body(http->Get("/api/state"));
    EXPECT_EQ(state["scan"]["state"], "stopped");
    EXPECT_EQ(state["slot"], "released");
    // No report of a scan that did not end.
    EXPECT_EQ(http->Get("/api/report.csv")->status, 404);
}

TEST_F(WebScanOnServer, ASweepStoppedByAnotherClientEndsTheScanWithAStoppedError) {
    auto options = ConsoleAt(ServerPort());
    // Long enough for a prescan measurement on a slow machine, short for the test.
    options.console.stall_ms = 8000;
    RunningConsole console(options);
    auto http = console.Http();
    EventReader events(console.Port());
    auto start =
        http->Post("/api/scan/start", LongSetup(ConductedSetup(*http)).dump(), "application/json");
    ASSERT_TRUE(start);
    ASSERT_EQ(start->status, 202) << start->body;
    ASSERT_GE(events.WaitForEvent("trace"), 0) << events.Raw();

    ClientOptions other_options;
    other_options.port = ServerPort();
    Client other(other_options);
    ASSERT_TRUE(SweepStop(other));
    other.Close();

    const int error = events.WaitForEvent("error");
    ASSERT_GE(error, 0) << events.Raw();
    const json data = events.Events()[static_cast<size_t>(error)].data;
    EXPECT_EQ(data["kind"], "stopped") << data.dump();
    EXPECT_NE(data["message"].get<std::string>().find("stopped by another client?"),
              std::string::npos);
    const int done = events.WaitFor(IsDone);
    ASSERT_GE(done, 0);
    EXPECT_EQ(events.Events()[static_cast<size_t>(done)].data["state"], "failed");
    EXPECT_EQ(Body(http->Get("/api/state"))["slot"], "released");
}

}  // namespace
}  // namespace zum::client::web
