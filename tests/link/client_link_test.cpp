// The listener and the two slots over real loopback TCP, polled from the test thread as the
// main loop would poll them.
#include "link/client_link.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"

namespace zum::link {
namespace {

using platform::ClientSocket;
using platform::SocketOutcome;

constexpr uint32_t kTimeoutMs = 10000;

// Stands in for the dispatcher: records each frame, sets the last client as the dispatcher
// does (address and text when bit 15 of the code is clear) and replies on the slot.
class ReplyingSink : public CommandSink {
  public:
    explicit ReplyingSink(LastClientRecord& last_client) : last_client_(last_client) {}

    struct Call {
        bool from_main_slot;
        uint32_t code;
        std::string peer_text;
        std::vector<int> reply_results;
    };

    int DispatchCommand(bool from_main_slot, Peer& peer, uint32_t code,
                        std::span<const uint8_t>) override {
        if ((code & 0x8000) == 0) {
            last_client_.LastClientAddress = peer.ClientAddress();
            last_client_.SetText(peer.ClientAddressText());
        }
        const std::vector<uint8_t> reply(reply_bytes, static_cast<uint8_t>(code));
        Call call{from_main_slot, code, peer.ClientAddressText(), {}};
        call.reply_results.push_back(peer.SendReply(code, reply));
        if (retry_failed_reply && call.reply_results.back() != 0)
            call.reply_results.push_back(peer.SendReply(code, reply));
        calls.push_back(call);
        return 0;
    }
    bool Saw(uint32_t code) const {
        for (const Call& call : calls)
            if (call.code == code) return true;
        return false;
    }

    size_t reply_bytes = 1;
    bool retry_failed_reply = false;  // a handler that tries again after a failed reply
    std::vector<Call> calls;

  private:
    LastClientRecord& last_client_;
};

class ClientLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        last_client.SetText("No client");
        ASSERT_EQ(link.SetUpListener("0", "127.0.0.1"), 0) << console.Captured();
        port = link.BoundPort();
        ASSERT_NE(port, 0);
    }

    ClientSocket Connect() {
        ClientSocket client;
        const auto result = client.Connect("127.0.0.1", port, kTimeoutMs);
        EXPECT_EQ(result.outcome, SocketOutcome::kOk) << result.detail;
        return client;
    }
    static void Send(ClientSocket& client, uint32_t code) {
        const auto frame = EncodeRequest(code, std::vector<uint8_t>{0x42, 0, 0, 0});
        const auto result = client.SendAll(frame, kTimeoutMs);
        ASSERT_EQ(result.outcome, SocketOutcome::kOk) << result.detail;
    }
    // Reads one reply frame; returns its code, or 0 when none came.
    static uint32_t ReadReplyCode(ClientSocket& client) {
        std::vector<uint8_t> bytes;
        uint8_t chunk[4096];
        for (;;) {
            const ParsedFrame frame = ParseFrame(bytes, EmptyPayloadChecksum::kZero);
            if (frame.status == ParseStatus::kComplete) return frame.code;
            if (frame.status == ParseStatus::kInvalid) return 0;
            const auto result = client.ReceiveSome(chunk, kTimeoutMs);
            if (result.outcome != SocketOutcome::kOk) return 0;
            bytes.insert(bytes.end(), chunk, chunk + result.bytes);
        }
    }

    // Runs main-loop passes (both slots, main first) until `done` holds, with a generous
    // bound. A short real pause between passes lets the kernel move loopback bytes.
    bool PollUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            link.PollMainSlot();
            link.PollAuxSlot();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    void Passes(int count) {
        for (int i = 0; i < count; ++i) {
            link.PollMainSlot();
            link.PollAuxSlot();
        }
    }

    std::string ClosingText(const char* prefix, const ConnectionSlot& slot) const {
        return std::string(prefix) +
               ": Closing client: " + std::to_string(slot.client_socket_number()) + "\n";
    }

    platform::Console console{platform::Console::Mode::kCapture};
    platform::InstantSleeper sleeper;
    LastClientRecord last_client;
    ReplyingSink sink{last_client};
    ClientLink link{console, sleeper, last_client, sink};
    uint16_t port = 0;
};

TEST_F(ClientLinkTest, FirstClientTakesTheMainSlotSecondTheAuxSlotEachGetsItsReplies) {
    ClientSocket first = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
    ClientSocket second = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.AuxSlot().connection_state() == kSlotConnected; }));
    EXPECT_EQ(console.Captured(),
              "TcpProcess: Client: 127.0.0.1 Connected\n"
              "AuxTcpProcess: Client: 127.0.0.1 Connected\n");

    Send(second, 6);
    Send(first, 5);
    ASSERT_TRUE(PollUntil([&] { return sink.calls.size() == 2; }));
    for (const auto& call : sink.calls) {
        EXPECT_EQ(call.from_main_slot, call.code == 5) << call.code;
        EXPECT_EQ(call.peer_text, "127.0.0.1");
        EXPECT_EQ(call.reply_results, std::vector<int>{0});
    }
    EXPECT_EQ(ReadReplyCode(first), 5u);
    EXPECT_EQ(ReadReplyCode(second), 6u);
}

TEST_F(ClientLinkTest, ThirdClientWaitsInTheBacklogUntilTheMainSlotFrees) {
    ClientSocket first = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
    ClientSocket second = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.AuxSlot().connection_state() == kSlotConnected; }));

    ClientSocket third = Connect();  // completes in the listener's backlog
    Send(third, 3);
    Passes(300);
    EXPECT_FALSE(sink.Saw(3));
    EXPECT_EQ(console.Count("Connected\n"), 2u);

    const std::string closing = ClosingText("TcpProcess", link.MainSlot());
    first.Close();
    ASSERT_TRUE(PollUntil([&] { return sink.Saw(3); }));
    EXPECT_EQ(console.Captured(),
              "TcpProcess: Client: 127.0.0.1 Connected\n"
              "AuxTcpProcess: Client: 127.0.0.1 Connected\n"
              "ReadBuffer returns:-3\n" +
                  closing + "TcpProcess: Client: 127.0.0.1 Connected\n");
    EXPECT_TRUE(sink.calls.back().from_main_slot);
    EXPECT_EQ(ReadReplyCode(third), 3u);
    EXPECT_EQ(link.AuxSlot().connection_state(), kSlotConnected);
}

TEST_F(ClientLinkTest, ClosingClearsTheLastClientAddressOnlyWhenThatClientSpokeLast) {
    // Another client (not on this slot) spoke last: closing this one keeps its address.
    {
        ClientSocket client = Connect();
        ASSERT_TRUE(
            PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
        last_client.SetText("192.168.1.20");
        last_client.LastClientAddress = 0x1401A8C0;
        client.Close();
        ASSERT_TRUE(PollUntil([&] { return console.Count("Closing client") == 1; }));
        EXPECT_EQ(link.MainSlot().connection_state(), kSlotWaiting);
        EXPECT_EQ(last_client.LastClientAddress, 0x1401A8C0u);
        EXPECT_STREQ(last_client.LastClientText, "192.168.1.20");
    }
    // This slot's client spoke last: the address becomes 0.0.0.0, the text stays.
    {
        ClientSocket client = Connect();
        Send(client, 5);
        ASSERT_TRUE(PollUntil([&] { return sink.Saw(5); }));
        EXPECT_EQ(last_client.LastClientAddress, 0x0100007Fu);  // 127.0.0.1 as it lies in memory
        const std::string closing = ClosingText("TcpProcess", link.MainSlot());
        client.Close();
        ASSERT_TRUE(PollUntil([&] { return console.Count("Closing client") == 2; }));
        EXPECT_NE(console.Captured().find("ReadBuffer returns:-3\n" + closing), std::string::npos);
        EXPECT_EQ(last_client.LastClientAddress, 0u);
        EXPECT_STREQ(last_client.LastClientText, "127.0.0.1");
    }
}

TEST_F(ClientLinkTest, ReplyToAClientThatStopsReadingClosesTheSlot) {
    // Enough large replies to fill any loopback buffering; the client never reads. A reply
    // tried again after the cut one must be held back, not sent into the broken stream.
    sink.reply_bytes = kMaxPayloadBytes;
    sink.retry_failed_reply = true;
    ClientSocket client = Connect();
    std::vector<uint8_t> requests;
    for (int i = 0; i < 1000; ++i) {
        const auto frame = EncodeRequest(9, std::vector<uint8_t>{0x42, 0, 0, 0});
        requests.insert(requests.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(client.SendAll(requests, kTimeoutMs).outcome, SocketOutcome::kOk);

    ASSERT_TRUE(PollUntil([&] { return console.Count("Closing client") == 1; }));
    const std::string closing = ClosingText("TcpProcess", link.MainSlot());
    ASSERT_FALSE(sink.calls.empty());
    for (size_t i = 0; i + 1 < sink.calls.size(); ++i)
        EXPECT_EQ(sink.calls[i].reply_results, std::vector<int>{0});
    EXPECT_EQ(sink.calls.back().reply_results, (std::vector<int>{-1, -1}));
    EXPECT_EQ(console.Count("Reply not sent whole"), 1u);
    EXPECT_NE(
        console.Captured().find("TcpProcess: Reply not sent whole, closing client\n" + closing),
        std::string::npos)
        << console.Captured();
    EXPECT_EQ(link.MainSlot().connection_state(), kSlotWaiting);
}

TEST_F(ClientLinkTest, EveryPollEndsWithTheTenMillisecondSleep) {
    EXPECT_EQ(link.PollMainSlot(), 0);
    EXPECT_EQ(link.PollAuxSlot(), 0);
    EXPECT_EQ(sleeper.Calls(), 2u);
    EXPECT_EQ(sleeper.TotalRequestedMs(), 20u);
}

TEST(ClientLinkListener, RestartedListenerTakesThePortWhileAClosedClientLingers) {
    platform::Console console(platform::Console::Mode::kCapture);
    platform::InstantSleeper sleeper;
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientSocket client;
    uint16_t port = 0;
    {
        ClientLink link(console, sleeper, last_client, sink);
        ASSERT_EQ(link.SetUpListener("0", "127.0.0.1"), 0);
        port = link.BoundPort();
        ASSERT_EQ(client.Connect("127.0.0.1", port, kTimeoutMs).outcome, SocketOutcome::kOk);
        // A bad frame makes the server close first, so the old connection holds the port
        // on the server's side (FIN_WAIT, then TIME_WAIT) after the listener is gone.
        const uint8_t garbage[12] = {0x99};
        ASSERT_EQ(client.SendAll(garbage, kTimeoutMs).outcome, SocketOutcome::kOk);
        for (int i = 0; i < 100000 && console.Count("Closing client") == 0; ++i) {
            link.PollMainSlot();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_EQ(console.Count("Identification error\n"), 1u);
        ASSERT_EQ(console.Count("Closing client"), 1u);
    }
    ClientLink restarted(console, sleeper, last_client, sink);
    EXPECT_EQ(restarted.SetUpListener(std::to_string(port), "127.0.0.1"), 0) << console.Captured();
    EXPECT_EQ(restarted.BoundPort(), port);
}

TEST(ClientLinkListener, WithoutAListenerPollsReportAcceptErrorsAndDoNotSleep) {
    platform::Console console(platform::Console::Mode::kCapture);
    platform::InstantSleeper sleeper;
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientLink link(console, sleeper, last_client, sink);
    EXPECT_EQ(link.PollMainSlot(), -1);
    EXPECT_EQ(link.PollAuxSlot(), -1);
    EXPECT_EQ(console.Captured(),
              "TcpProcess: TRUNE ERROR: Error calling accept()\n"
              "AuxTcpProcess: TRUNE ERROR: Error calling accept()\n");
    EXPECT_EQ(sleeper.Calls(), 0u);
    EXPECT_EQ(link.BoundPort(), 0);
}

TEST(ClientLinkListener, SetUpFailuresPrintTheFailedStep) {
    platform::Console console(platform::Console::Mode::kCapture);
    platform::InstantSleeper sleeper;
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientLink taken(console, sleeper, last_client, sink);
    ASSERT_EQ(taken.SetUpListener("0", "127.0.0.1"), 0);

    ClientLink link(console, sleeper, last_client, sink);
    console.ClearCaptured();
    EXPECT_EQ(link.SetUpListener(std::to_string(taken.BoundPort()), "127.0.0.1"),
              kListenerBindFailed);
    EXPECT_EQ(console.Captured(), "bind failed with error: " + std::to_string(EADDRINUSE) + "\n");

    console.ClearCaptured();
    EXPECT_EQ(link.SetUpListener("no-such-service-name", "127.0.0.1"), kListenerResolveFailed);
    EXPECT_EQ(console.Captured().rfind("getaddrinfo failed with error: ", 0), 0u)
        << console.Captured();
    EXPECT_EQ(link.BoundPort(), 0);
}

TEST(AddressText, FourBytesFormatAsDottedDecimal) {
    struct Case {
        uint8_t address[4];
        const char* text;
    };
    const Case cases[] = {
        {{192, 168, 1, 20}, "192.168.1.20"},
        {{255, 255, 255, 255}, "255.255.255.255"},  // the longest text fills the field
        {{0, 0, 0, 0}, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        char text[kAddressTextBytes];
        FormatAddressText(c.address, text);
        EXPECT_STREQ(text, c.text);
    }
}

}  // namespace
}  // namespace zum::link
