// The web console's HTTP layer against a scripted fake measurement server and a port where
// nothing listens: who may call it (loopback without a token, the Host and Origin checks, a
// LAN listener's token), the setups it lists and refuses, the server unreachable or busy as
// HTTP errors and events, and the state the page is sent first.
#include <gtest/gtest.h>

#include "client/fake_server.h"
#include "web/web_test_support.h"

namespace zum::client::web {
namespace {

using client::testing::FakeResponse;
using client::testing::FakeServer;
using client::testing::ReceivedRequest;
using client::testing::RefusingPort;
using client::testing::SampleReplies;
using nlohmann::json;
using testing::ConsoleAt;
using testing::Event;
using testing::EventReader;
using testing::RunningConsole;

json Body(const httplib::Result& result) {
    return result ? json::parse(result->body, nullptr, false) : json();
}

std::string ConductedSetup(httplib::Client& http) {
    auto setup = http.Get("/api/setups/en55032_class_b_conducted");
    EXPECT_TRUE(setup && setup->status == 200);
    return setup ? setup->body : std::string();
}

TEST(WebHttp, OnLoopbackNoTokenIsNeededButTheHostMustBeLoopbackAndTheOriginOwn) {
    RefusingPort nothing;
    RunningConsole console(ConsoleAt(nothing.Port()));
    ASSERT_TRUE(console.Bound());
    EXPECT_TRUE(console.Console().Token().empty());
    EXPECT_EQ(console.Console().Url(), "http://127.0.0.1:" + std::to_string(console.Port()) + "/");
    auto http = console.Http();

    auto state = http->Get("/api/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(Body(state)["slot"], "released");
    EXPECT_EQ(Body(state)["server"]["address"], "127.0.0.1:" + std::to_string(nothing.Port()));

    // A page of another site that resolves its own name to 127.0.0.1 sends that name.
    auto rebound = http->Get("/api/state", {{"Host", "evil.example:8080"}});
    ASSERT_TRUE(rebound);
    EXPECT_EQ(rebound->status, 403);
    EXPECT_EQ(Body(rebound)["kind"], "forbidden");
    auto named = http->Get("/api/state", {{"Host", "localhost:8080"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);

    // A cross-site form post carries the other site's origin.
    auto cross =
        http->Post("/api/scan/stop", {{"Origin", "http://evil.example"}}, "", "text/plain");
    ASSERT_TRUE(cross);
    EXPECT_EQ(cross->status, 403);
    const std::string own = "http://127.0.0.1:" + std::to_string(console.Port());
    auto same = http->Post("/api/scan/stop", {{"Origin", own}}, "", "application/json");
    ASSERT_TRUE(same);
    EXPECT_EQ(same->status, 200);
    EXPECT_EQ(Body(same), (json{{"ok", true}}));
}

TEST(WebHttp, ALanListenerWantsItsTokenOnEveryApiCall) {
    RefusingPort nothing;
    auto options = ConsoleAt(nothing.Port());
    options.require_token = true;  // as on a LAN address; the tests listen on loopback only
    RunningConsole console(options);
    ASSERT_TRUE(console.Bound());
    const std::string token = console.Console().Token();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(console.Console().Url(),
              "http://127.0.0.1:" + std::to_string(console.Port()) + "/?token=" + token);
    auto http = console.Http();

    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string path;
        int status;
    };
    std::string wrong = token;
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {"no token", {}, "/api/state", 401},
        {"wrong bearer", {{"Authorization", "Bearer " + wrong}}, "/api/state", 401},
        {"bearer", {{"Authorization", "Bearer " + token}}, "/api/state", 200},
        {"query", {}, "/api/state?token=" + token, 200},
        {"wrong query", {}, "/api/state?token=" + wrong, 401},
        {"report link without it", {}, "/api/report.csv", 401},
        {"report link with it", {}, "/api/report.csv?token=" + token, 404},  // no scan yet
        {"events without it", {}, "/api/events", 401},
        {"the page itself", {}, "/", 200},  // its token comes from its own address
        // The LAN's name for this machine is whatever it is: not checked here.
        {"another host name",
         {{"Host", "zum-pc.lan:8080"}, {"Authorization", "Bearer " + token}},
         "/api/setups",
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto reply = http->Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        if (c.status == 401) {
            EXPECT_EQ(Body(reply)["kind"], "unauthorized");
        }
    }
    auto start = http->Post("/api/scan/start", "{}", "application/json");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 401);

    // The event stream takes the token as a query (an EventSource sends no header).
    EventReader events(console.Port(), "?token=" + token);
    EXPECT_GE(events.WaitForEvent("state"), 0) << events.Raw();
}

TEST(WebHttp, ListsTheDataFolderAndRefusesBadSetupsWithoutTouchingTheServer) {
    FakeServer server(SampleReplies);
    RunningConsole console(ConsoleAt(server.Port()));
    auto http = console.Http();

    const json setups = Body(http->Get("/api/setups"));
    ASSERT_TRUE(setups.is_array());
    EXPECT_NE(std::find(setups.begin(), setups.end(),
                        json{{"id", "en55032_class_b_conducted"},
                             {"name", "EN 55032 class B conducted, mains port"}}),
              setups.end())
        << setups.dump();
    const json limits = Body(http->Get("/api/limits"));
    EXPECT_NE(std::find(limits.begin(), limits.end(),
                        json{{"id", "en55032_class_b_conducted_qp.csv"},
                             {"name", "EN 55032 class B conducted, quasi-peak"},
                             {"unit", "dBuV"},
                             {"detector", "qp"}}),
              limits.end())
        << limits.dump();
    const json transducers = Body(http->Get("/api/transducers"));
    EXPECT_NE(std::find(transducers.begin(), transducers.end(),
                        json{{"id", "example_antenna_factor.csv"},
                             {"name", "example broadband antenna"},
                             {"unit", "dB/m"}}),
              transducers.end())
        << transducers.dump();
    for (const char* missing : {"/api/setups/no_such_setup", "/api/setups/..%2Fsetups%2Fx",
                                "/api/nothing", "/assets/none.js"}) {
        auto reply = http->Get(missing);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 404) << missing;
        EXPECT_EQ(Body(reply)["kind"], "not_found") << missing;
    }

    const size_t requests_before = server.Requests().size();
    EventReader events(console.Port());
    json setup = json::parse(ConductedSetup(*http));
    setup["limits"] = {"../limits/en55032_class_b_conducted_qp.csv"};
    for (const std::string& body : {setup.dump(), std::string("{not json")}) {
        auto start = http->Post("/api/scan/start", body, "application/json");
        ASSERT_TRUE(start);
        EXPECT_EQ(start->status, 400);
        EXPECT_EQ(Body(start)["kind"], "refused");
    }
    EXPECT_GE(events.WaitFor([](const Event& e) {
        return e.name == "error" && e.data["kind"] == "refused" &&
               e.data["message"].get<std::string>().find("not a file name") != std::string::npos;
    }),
              0)
        << events.Raw();
    EXPECT_EQ(server.Requests().size(), requests_before);  // refused before any connection
    EXPECT_EQ(Body(http->Get("/api/state"))["scan"]["state"], "idle");
}

TEST(WebHttp, TheStateComesFirstWithTheServersIdentityAndTheSlotReleased) {
    FakeServer server(SampleReplies);
    RunningConsole console(ConsoleAt(server.Port()));
    EventReader events(console.Port());
    // The probe at start reads the identity and gives the slot back.
    const int index = events.WaitFor([](const Event& e) {
        return e.name == "state" && e.data["server"]["identity"].is_object();
    });
    ASSERT_GE(index, 0) << events.Raw();
    const auto list = events.Events();
    EXPECT_EQ(list.front().name, "state");
    const json& state = list[static_cast<size_t>(index)].data;
    EXPECT_EQ(state["server"]["reachable"], true);
    EXPECT_TRUE(state["server"]["error"].is_null());
    EXPECT_FALSE(state["server"]["identity"]["driver"].get<std::string>().empty());
    EXPECT_EQ(state["slot"], "released");
    EXPECT_EQ(state["scan"]["state"], "idle");
    for (const char* key : {"over_range_count", "fifo_full_count", "automatic_attenuation_count"})
        EXPECT_EQ(state["receiver"][key], 0) << key;
    EXPECT_TRUE(state["receiver"]["generator"].contains("known"));
}

TEST(WebHttp, AnUnreachableServerIsA503AndAnErrorEvent) {
    RefusingPort nothing;
    RunningConsole console(ConsoleAt(nothing.Port()));
    auto http = console.Http();
    EventReader events(console.Port());
    auto start = http->Post("/api/scan/start", ConductedSetup(*http), "application/json");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 503);
    EXPECT_EQ(Body(start)["kind"], "unreachable");
    EXPECT_GE(events.WaitFor([](const Event& e) {
        return e.name == "error" && e.data["kind"] == "unreachable";
    }),
              0)
        << events.Raw();
    const json state = Body(http->Get("/api/state"));
    EXPECT_EQ(state["server"]["reachable"], false);
    EXPECT_TRUE(state["server"]["error"].is_string());
    EXPECT_EQ(state["scan"]["state"], "idle");
    EXPECT_EQ(state["slot"], "released");
    auto report = http->Get("/api/report.html");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->status, 404);
    EXPECT_EQ(Body(report)["error"], "no scan yet");
}

TEST(WebHttp, AServerThatHoldsTheConnectionUnansweredIsReportedBusy) {
    // Both slots taken: the server keeps a new connection in its backlog, never answered.
    FakeServer server([](const ReceivedRequest&) { return FakeResponse{}; });
    RunningConsole console(ConsoleAt(server.Port(), 500));
    auto http = console.Http();
    auto start = http->Post("/api/scan/start", ConductedSetup(*http), "application/json");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 503);
    EXPECT_EQ(Body(start)["kind"], "busy");
    EXPECT_NE(Body(start)["error"].get<std::string>().find("both client slots in use"),
              std::string::npos)
        << start->body;
}

}  // namespace
}  // namespace zum::client::web
