// The two client slots of a whole server in-process on the unpaced simulated receiver, over
// real loopback TCP: who may hold a slot and for how long, and what a client that has gone
// can no longer do to the one that is served.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/sweep_client.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;
using platform::ClientSocket;
using platform::SocketOutcome;

constexpr uint32_t kTimeoutMs = 60000;
constexpr auto kWait = std::chrono::seconds(60);

class ClientSlotsTest : public ::testing::Test {
  protected:
    void SetUp() override { fixture.environment.settings.sim.paced = false; }

    ClientOptions Options() const {
        ClientOptions options;
        options.port = fixture.Port();
        options.reply_timeout_ms = kTimeoutMs;
        return options;
    }
    ClientSocket Connect() {
        ClientSocket socket;
        const auto result = socket.Connect("127.0.0.1", fixture.Port(), kTimeoutMs);
        EXPECT_EQ(result.outcome, SocketOutcome::kOk) << result.detail;
        return socket;
    }
    bool WaitForCount(const std::string& text, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (fixture.console.Count(text) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return fixture.console.Count(text) >= count;
    }

    ServerFixture fixture;
};

// A client stops the sweep while both slots are taken, gives up and goes. Its request waits
// in the listener's backlog; once a slot frees the server must not carry it out, or the
// sweep that the other client started meanwhile would end under it.
TEST_F(ClientSlotsTest, StopOfAClientThatGaveUpDoesNotEndAnotherClientsSweep) {
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    Client holder(Options());
    ASSERT_TRUE(holder.Echo());
    Client sweeper(Options());
    client::SweepTable table;
    table.operating_mode = client::kModeContinuousSweep;
    table.meas_time_ms = 10;
    table.freqs_hz = {10003000};
    ASSERT_TRUE(client::SetSweepTable(sweeper, table));
    ASSERT_TRUE(client::SweepStart(sweeper));
    ASSERT_TRUE(WaitForCount("Connected\n", 2));

    {
        ClientSocket gave_up = Connect();
        const auto stop = link::EncodeRequest(client::kCmdSweepStop, std::vector<uint8_t>(4, 0));
        ASSERT_EQ(gave_up.SendAll(stop, kTimeoutMs).outcome, SocketOutcome::kOk);
    }
    holder.Close();
    ASSERT_TRUE(WaitForCount("Request 10 dropped: the client has closed the connection\n", 1))
        << fixture.console.Captured();

    // The sweep goes on: new records keep coming, and no stop was logged.
    size_t records = 0;
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (records < 3 && std::chrono::steady_clock::now() < deadline) {
        auto reply = client::ReadResults(sweeper, table.freqs_hz, table.detector_mask);
        ASSERT_TRUE(reply) << reply.error().text;
        records += reply->records.size();
    }
    EXPECT_GE(records, 3u);
    EXPECT_EQ(fixture.console.Count("Sweep Stop\n"), 0u) << fixture.console.Captured();

    // When the sweeping client itself goes, its sweep runs on, as it always has: only a stop
    // command ends it.
    ASSERT_TRUE(WaitForCount("Closing client", 2));  // the holder and the one that gave up
    sweeper.Close();
    ASSERT_TRUE(WaitForCount("Closing client", 3));
    EXPECT_FALSE(fixture.server->Receiver().engine.AcquisitionStopped());
    Client stopper(Options());
    ASSERT_TRUE(client::SweepStop(stopper));
    EXPECT_EQ(fixture.console.Count("Sweep Stop\n"), 1u);
    EXPECT_TRUE(fixture.server->Receiver().engine.AcquisitionStopped());
}

// Two clients that begin a frame and never finish it, one of them byte by byte, lose their
// slots after the frame time-out, and a third client waiting behind them is served.
TEST_F(ClientSlotsTest, StalledFramesLoseTheirSlotsWhileAThirdClientIsServed) {
    fixture.environment.frame_timeout_ms = 300;  // the instrument's 10 s, shortened
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    // A header announcing a full-size frame, then silence.
    std::vector<uint8_t> header = link::EncodeRequest(5, std::vector<uint8_t>(4, 0));
    header.resize(link::kFrameHeaderBytes);
    StoreLe32(header.data() + 6, link::kMaxFrameBytes);
    StoreLe16(header.data() + 10, link::HeaderChecksum(header.data()));
    ClientSocket silent = Connect();
    ASSERT_EQ(silent.SendAll(header, kTimeoutMs).outcome, SocketOutcome::kOk);
    ASSERT_TRUE(WaitForCount("Connected\n", 1));
    ClientSocket slow = Connect();
    ASSERT_TRUE(WaitForCount("Connected\n", 2));

    std::atomic<bool> served{false};
    std::thread third([&] {
        Client client(Options());
        served.store(client.Echo().ok());
    });
    const auto frame = link::EncodeRequest(5, std::vector<uint8_t>(64, 0));
    for (size_t i = 0; i < frame.size() && fixture.console.Count("Frame not complete") < 2; ++i) {
        (void)slow.SendAll(std::span(frame).subspan(i, 1), kTimeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    third.join();
    EXPECT_TRUE(served.load()) << fixture.console.Captured();
    EXPECT_EQ(fixture.console.Count("Frame not complete within 300 ms, closing client\n"), 2u)
        << fixture.console.Captured();
}

// A third client, held in the backlog while both slots serve, is told that the server is
// busy; once a slot frees it is served.
TEST_F(ClientSlotsTest, ThirdClientHearsThatBothSlotsAreInUse) {
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    Client first(Options());
    Client second(Options());
    ASSERT_TRUE(first.Echo());
    ASSERT_TRUE(second.Echo());
    ClientOptions short_wait = Options();
    short_wait.reply_timeout_ms = 200;
    Client third(short_wait);
    const auto busy = third.Echo();
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().kind, client::ErrorKind::kServerBusy);
    EXPECT_EQ(busy.error().text.rfind("server busy: both client slots in use (", 0), 0u)
        << busy.error().text;
    first.Close();
    Client again(Options());
    EXPECT_TRUE(again.Echo());
}

// The allow-list of the settings, on the server as the instrument runs it.
TEST(ClientAllowList, OnlyListedNetworksAreServed) {
    struct Case {
        std::vector<std::string> allow;
        bool served;
    };
    const Case cases[] = {{{"127.0.0.1/32"}, true}, {{"10.0.0.0/8"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow.front());
        ServerFixture fixture;
        fixture.environment.settings.sim.paced = false;
        fixture.environment.settings.network_allow = c.allow;
        ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
        ClientOptions options;
        options.port = fixture.Port();
        options.reply_timeout_ms = c.served ? kTimeoutMs : 2000;
        Client client(options);
        const auto echoed = client.Echo();
        EXPECT_EQ(echoed.ok(), c.served) << (echoed ? "" : echoed.error().text);
        EXPECT_EQ(fixture.console.Count("refused: not in the allowed networks\n"),
                  c.served ? 0u : 1u)
            << fixture.console.Captured();
    }
}

}  // namespace
}  // namespace zum::testing
