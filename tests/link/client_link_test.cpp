// The listener and the two slots over real loopback TCP, polled from the test thread as the
// main loop would poll them.
#include "link/client_link.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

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
    explicit ClientLinkTest(SlotOptions options = {})
        : link{console, last_client, sink, std::move(options)} {}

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
    LastClientRecord last_client;
    ReplyingSink sink{last_client};
    ClientLink link;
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

// The pass wait: it ends at once when a slot has work, when a client arrives for a waiting
// slot, or when bytes arrive for a connected one; it does not wake for a third client while
// both slots serve. Only zero-length waits are expected to time out here, so nothing depends
// on how fast the machine is.
TEST_F(ClientLinkTest, PassWaitEndsWhenASlotHasSomethingToDo) {
    using platform::WaitOutcome;
    constexpr int32_t kLong = 60000;  // a wait that did not end early would fail the test
    EXPECT_EQ(link.WaitForActivity(0).outcome, WaitOutcome::kTimedOut);  // nobody there

    ClientSocket first = Connect();
    EXPECT_EQ(link.WaitForActivity(kLong).outcome, WaitOutcome::kReady);  // to accept
    link.PollMainSlot();
    ASSERT_EQ(link.MainSlot().connection_state(), kSlotConnected);
    EXPECT_EQ(link.WaitForActivity(0).outcome, WaitOutcome::kTimedOut);  // connected, silent

    Send(first, 5);
    EXPECT_EQ(link.WaitForActivity(kLong).outcome, WaitOutcome::kReady);  // its bytes
    // Every step of the frame runs without waiting: the reads find their bytes, the checks
    // and the dispatch need none.
    for (int step = 0; step < 5; ++step) {
        EXPECT_EQ(link.WaitForActivity(kLong).outcome, WaitOutcome::kReady) << step;
        link.PollMainSlot();
    }
    ASSERT_TRUE(sink.Saw(5));
    EXPECT_EQ(ReadReplyCode(first), 5u);
    EXPECT_EQ(link.WaitForActivity(0).outcome, WaitOutcome::kReady);  // back to the header
    link.PollMainSlot();
    EXPECT_EQ(link.WaitForActivity(0).outcome, WaitOutcome::kTimedOut);

    ClientSocket second = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.AuxSlot().connection_state() == kSlotConnected; }));
    ClientSocket third = Connect();  // waits in the backlog
    Passes(3);
    EXPECT_EQ(link.WaitForActivity(0).outcome, WaitOutcome::kTimedOut);

    first.Close();  // the peer's close is something to do too
    EXPECT_EQ(link.WaitForActivity(kLong).outcome, WaitOutcome::kReady);
}

// A client that gave up while it waited in the backlog (its request sent, its socket closed)
// must not have that request carried out once a slot frees: it would stop a sweep that
// another client started in the meantime.
TEST_F(ClientLinkTest, RequestOfAClientThatGaveUpInTheBacklogIsDropped) {
    ClientSocket first = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
    ClientSocket second = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.AuxSlot().connection_state() == kSlotConnected; }));
    {
        ClientSocket gave_up = Connect();
        Send(gave_up, 10);
    }
    first.Close();
    ASSERT_TRUE(PollUntil([&] { return console.Count("Request 10 dropped") == 1; }));
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotWaiting; }));
    EXPECT_FALSE(sink.Saw(10));
    EXPECT_NE(console.Captured().find("Request 10 dropped: the client has closed the connection\n" +
                                      ClosingText("TcpProcess", link.MainSlot())),
              std::string::npos)
        << console.Captured();

    // The slot serves the next client as usual.
    ClientSocket next = Connect();
    Send(next, 10);
    ASSERT_TRUE(PollUntil([&] { return sink.Saw(10); }));
    EXPECT_EQ(ReadReplyCode(next), 10u);
}

TEST_F(ClientLinkTest, AcceptedClientsGetKeepaliveThatFindsADeadPeerWithinThirtySeconds) {
    ClientSocket client = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
    const int fd = link.MainSlot().client_socket().Number();
#ifdef _WIN32
    // Winsock sets the probe times but does not read them back: the option is on and the
    // slot reported no failure to set it.
    DWORD on = 0;
    int length = sizeof on;
    EXPECT_EQ(getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_KEEPALIVE,
                         reinterpret_cast<char*>(&on), &length),
              0)
        << WSAGetLastError();
    EXPECT_EQ(on, 1u);
#else
    const auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0) << errno;
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int idle_s = option(IPPROTO_TCP, TCP_KEEPIDLE);
    const int interval_s = option(IPPROTO_TCP, TCP_KEEPINTVL);
    const int count = option(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_GT(idle_s, 0);
    EXPECT_LE(idle_s + interval_s * count, 30);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 30000);  // unacknowledged replies
#endif
    EXPECT_EQ(console.Count("keepalive"), 0u);
}

// Frames that begin and do not end in time close their slot with a console line, whatever
// the way they stall; a client that sends nothing between whole frames stays connected. The
// time-out is short here so that the test is quick; its length is the slot's option.
class FrameTimeoutTest : public ClientLinkTest {
  protected:
    static constexpr uint32_t kFrameTimeoutForTestMs = 200;
    FrameTimeoutTest() : ClientLinkTest(SlotOptions{kFrameTimeoutForTestMs, {}}) {}
};

TEST_F(FrameTimeoutTest, SilentAndSlowFramesLoseTheirSlotsAndAThirdClientIsServed) {
    const std::vector<uint8_t> frame = EncodeRequest(9, std::vector<uint8_t>(200, 0x42));
    // Main slot: a header that announces its body, then silence. Aux slot: one byte at a
    // time, each well within the time-out, the frame as a whole not.
    ClientSocket silent = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().connection_state() == kSlotConnected; }));
    ASSERT_EQ(silent.SendAll(std::span(frame).first(20), kTimeoutMs).outcome, SocketOutcome::kOk);
    ClientSocket slow = Connect();
    ASSERT_TRUE(PollUntil([&] { return link.AuxSlot().connection_state() == kSlotConnected; }));
    ClientSocket third = Connect();
    Send(third, 3);

    size_t slow_sent = 0;
    auto next_byte = std::chrono::steady_clock::now();
    ASSERT_TRUE(PollUntil([&] {
        if (slow_sent < frame.size() && std::chrono::steady_clock::now() >= next_byte) {
            (void)slow.SendAll(std::span(frame).subspan(slow_sent++, 1), kTimeoutMs);
            next_byte += std::chrono::milliseconds(kFrameTimeoutForTestMs / 10);
        }
        return sink.Saw(3);
    }));
    EXPECT_FALSE(sink.Saw(9));
    // One line for each slot ("TcpProcess" is also part of "AuxTcpProcess").
    EXPECT_EQ(console.Count("TcpProcess: Frame not complete within 200 ms, closing client\n"), 2u)
        << console.Captured();
    EXPECT_EQ(console.Count("AuxTcpProcess: Frame not complete within 200 ms, closing client\n"),
              1u)
        << console.Captured();
    EXPECT_EQ(ReadReplyCode(third), 3u);

    // The third client now idles between frames for longer than the time-out: it keeps its
    // slot and is served again.
    const auto idle_until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kFrameTimeoutForTestMs);
    ASSERT_TRUE(PollUntil([&] { return std::chrono::steady_clock::now() >= idle_until; }));
    Send(third, 4);
    ASSERT_TRUE(PollUntil([&] { return sink.Saw(4); }));
    EXPECT_EQ(ReadReplyCode(third), 4u);
    EXPECT_EQ(console.Count("Frame not complete"), 2u);
}

// A server that was busy elsewhere for longer than the time-out (a long command on the other
// slot) does not hold that against a client whose bytes were all there meanwhile.
TEST_F(FrameTimeoutTest, FrameWaitingWhileTheServerWasBusyIsServed) {
    const std::vector<uint8_t> frame = EncodeRequest(9, std::vector<uint8_t>(200, 0x42));
    ClientSocket client = Connect();
    ASSERT_EQ(client.SendAll(std::span(frame).first(12), kTimeoutMs).outcome, SocketOutcome::kOk);
    ASSERT_TRUE(PollUntil([&] { return link.MainSlot().receiver().received_count() == 12; }));
    ASSERT_EQ(client.SendAll(std::span(frame).subspan(12), kTimeoutMs).outcome, SocketOutcome::kOk);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kFrameTimeoutForTestMs));
    ASSERT_TRUE(PollUntil([&] { return sink.Saw(9); }));
    EXPECT_EQ(console.Count("Frame not complete"), 0u) << console.Captured();
    EXPECT_EQ(ReadReplyCode(client), 9u);
}

// The allow-list at accept: a client outside it is closed with one line and the slot keeps
// waiting; inside it, or with no list, it is served.
TEST(ClientLinkAllowList, ClientsOutsideTheListAreClosedAtAccept) {
    struct Case {
        std::vector<std::string> allow;
        bool served;
    };
    const Case cases[] = {
        {{}, true},
        {{"127.0.0.1/32"}, true},
        {{"10.0.0.0/8", "127.0.0.0/8"}, true},
        {{"10.0.0.0/8"}, false},
        {{"not a network"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allow.empty() ? std::string("no list") : c.allow.front());
        platform::Console console(platform::Console::Mode::kCapture);
        LastClientRecord last_client;
        ReplyingSink sink(last_client);
        ClientLink link(console, last_client, sink,
                        SlotOptions{kFrameTimeoutMs, AddressFilter(c.allow)});
        ASSERT_EQ(link.SetUpListener("0", "127.0.0.1"), 0);
        ClientSocket client;
        ASSERT_EQ(client.Connect("127.0.0.1", link.BoundPort(), kTimeoutMs).outcome,
                  SocketOutcome::kOk);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (console.Captured().empty() && std::chrono::steady_clock::now() < deadline) {
            link.PollMainSlot();
            (void)link.WaitForActivity(10);
        }
        if (c.served) {
            EXPECT_EQ(console.Captured(), "TcpProcess: Client: 127.0.0.1 Connected\n");
            EXPECT_EQ(link.MainSlot().connection_state(), kSlotConnected);
        } else {
            EXPECT_EQ(console.Captured(),
                      "TcpProcess: Client: 127.0.0.1 refused: not in the allowed networks\n");
            EXPECT_EQ(link.MainSlot().connection_state(), kSlotWaiting);
            uint8_t byte = 0;
            EXPECT_EQ(client.ReceiveSome({&byte, 1}, kTimeoutMs).outcome, SocketOutcome::kClosed);
        }
    }
}

TEST(ClientLinkListener, RestartedListenerTakesThePortWhileAClosedClientLingers) {
    platform::Console console(platform::Console::Mode::kCapture);
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientSocket client;
    uint16_t port = 0;
    {
        ClientLink link(console, last_client, sink);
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
    ClientLink restarted(console, last_client, sink);
    EXPECT_EQ(restarted.SetUpListener(std::to_string(port), "127.0.0.1"), 0) << console.Captured();
    EXPECT_EQ(restarted.BoundPort(), port);
}

TEST(ClientLinkListener, WithoutAListenerPollsReportAcceptErrors) {
    platform::Console console(platform::Console::Mode::kCapture);
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientLink link(console, last_client, sink);
    EXPECT_EQ(link.PollMainSlot(), -1);
    EXPECT_EQ(link.PollAuxSlot(), -1);
    EXPECT_EQ(console.Captured(),
              "TcpProcess: TRUNE ERROR: Error calling accept()\n"
              "AuxTcpProcess: TRUNE ERROR: Error calling accept()\n");
    EXPECT_EQ(link.BoundPort(), 0);
}

TEST(ClientLinkListener, SetUpFailuresPrintTheFailedStep) {
    platform::Console console(platform::Console::Mode::kCapture);
    LastClientRecord last_client;
    ReplyingSink sink(last_client);
    ClientLink taken(console, last_client, sink);
    ASSERT_EQ(taken.SetUpListener("0", "127.0.0.1"), 0);

    ClientLink link(console, last_client, sink);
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
