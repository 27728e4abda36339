// The server-side sockets over real loopback TCP.
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/client_socket.h"

namespace zum::platform {
namespace {

constexpr uint32_t kTimeoutMs = 10000;

// Sets up a listener the way the client link does, on 127.0.0.1.
Socket Listen(const std::string& port_text, bool reuse_address, int* bind_error = nullptr) {
    ResolvedAddress address;
    EXPECT_EQ(address.ResolvePassive("127.0.0.1", port_text), 0);
    Socket listener;
    EXPECT_EQ(listener.Open(address), 0);
    EXPECT_EQ(listener.SetNonBlocking(), 0);
    if (reuse_address) {
        EXPECT_EQ(listener.SetReuseAddress(), 0);
    }
    const int bound = listener.Bind(address);
    if (bind_error != nullptr) *bind_error = bound;
    if (bound != 0) return {};
    EXPECT_EQ(listener.Listen(1), 0);
    return listener;
}

// Accepts the next client, retrying while none is pending (bounded).
AcceptResult AcceptOne(Socket& listener) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    AcceptResult result = listener.Accept();
    while (result.outcome == AcceptOutcome::kWouldBlock &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = listener.Accept();
    }
    return result;
}

// Receives once data or an end is there (bounded).
ReceiveResult ReceiveWhenThere(Socket& socket, std::span<uint8_t> destination) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    ReceiveResult result = socket.Receive(destination);
    while (result.outcome == ReceiveOutcome::kWouldBlock &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        result = socket.Receive(destination);
    }
    return result;
}

class TcpSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        listener = Listen("0", true);
        ASSERT_TRUE(listener.Valid());
        port = listener.LocalPort();
        ASSERT_NE(port, 0);
    }
    // Connects a client and accepts it.
    void Connect() {
        ASSERT_EQ(client.Connect("127.0.0.1", port, kTimeoutMs).outcome, SocketOutcome::kOk);
        AcceptResult accepted = AcceptOne(listener);
        ASSERT_EQ(accepted.outcome, AcceptOutcome::kAccepted) << accepted.error;
        EXPECT_EQ(accepted.peer_address[0], 127);
        EXPECT_EQ(accepted.peer_address[1], 0);
        EXPECT_EQ(accepted.peer_address[2], 0);
        EXPECT_EQ(accepted.peer_address[3], 1);
        server = std::move(accepted.client);
    }

    Socket listener;
    uint16_t port = 0;
    ClientSocket client;
    Socket server;
};

TEST_F(TcpSocketTest, AcceptWithoutAClientWouldBlockAndAcceptedSocketsDoNotBlock) {
    EXPECT_EQ(listener.Accept().outcome, AcceptOutcome::kWouldBlock);
    Connect();
    uint8_t byte;
    EXPECT_EQ(server.Receive({&byte, 1}).outcome, ReceiveOutcome::kWouldBlock);
    EXPECT_EQ(listener.Accept().outcome, AcceptOutcome::kWouldBlock);
}

// The main loop's wait: a pending client, bytes, or the peer's close end it; idle sockets
// and empty ones let it run to its time-out. The peer's close is seen once what it sent
// before has been read (where the system can tell, earlier).
TEST_F(TcpSocketTest, WaitAnyReadableWakesForClientsBytesAndTheClose) {
    const Socket empty;
    const Socket* watched[] = {&listener, &server, &empty};
    EXPECT_EQ(WaitAnyReadable(watched, 20).outcome, WaitOutcome::kTimedOut);
    EXPECT_EQ(WaitAnyReadable({}, 20).outcome, WaitOutcome::kTimedOut);

    ASSERT_EQ(client.Connect("127.0.0.1", port, kTimeoutMs).outcome, SocketOutcome::kOk);
    EXPECT_EQ(WaitAnyReadable(watched, kTimeoutMs).outcome, WaitOutcome::kReady);
    AcceptResult accepted = listener.Accept();
    ASSERT_EQ(accepted.outcome, AcceptOutcome::kAccepted) << accepted.error;
    server = std::move(accepted.client);
    const Socket* connection[] = {&server};
    EXPECT_EQ(WaitAnyReadable(connection, 20).outcome, WaitOutcome::kTimedOut);
    EXPECT_FALSE(server.PeerHasClosed());

    const uint8_t sent[] = {1, 2, 3};
    ASSERT_EQ(client.SendAll(sent, kTimeoutMs).outcome, SocketOutcome::kOk);
    EXPECT_EQ(WaitAnyReadable(connection, kTimeoutMs).outcome, WaitOutcome::kReady);
    EXPECT_FALSE(server.PeerHasClosed());  // bytes, and the peer still there
    client.Close();
    uint8_t received[8];
    const ReceiveResult bytes = ReceiveWhenThere(server, received);
    ASSERT_EQ(bytes.outcome, ReceiveOutcome::kBytes);
    ASSERT_EQ(bytes.bytes, sizeof sent);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server.PeerHasClosed() && std::chrono::steady_clock::now() < deadline)
        WaitAnyReadable(connection, 100);
    EXPECT_TRUE(server.PeerHasClosed());
    EXPECT_EQ(WaitAnyReadable(connection, kTimeoutMs).outcome, WaitOutcome::kReady);
    EXPECT_FALSE(Socket().PeerHasClosed());
}

TEST_F(TcpSocketTest, ReceiveReportsBytesThenThePeerClosing) {
    Connect();
    const uint8_t sent[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(client.SendAll(sent, kTimeoutMs).outcome, SocketOutcome::kOk);
    std::vector<uint8_t> got;
    while (got.size() < 5) {
        uint8_t part[3];
        const ReceiveResult result = ReceiveWhenThere(server, part);
        ASSERT_EQ(result.outcome, ReceiveOutcome::kBytes);
        ASSERT_LE(result.bytes, 3u);  // one call never takes more than asked
        got.insert(got.end(), part, part + result.bytes);
    }
    EXPECT_EQ(got, std::vector<uint8_t>(sent, sent + 5));

    client.Close();
    uint8_t byte;
    EXPECT_EQ(ReceiveWhenThere(server, {&byte, 1}).outcome, ReceiveOutcome::kPeerClosed);
}

TEST_F(TcpSocketTest, SendingToAGonePeerReportsAnErrorInsteadOfASignal) {
    Connect();
    client.Close();
    // The first sends may still be taken before the reset arrives; a signal would end the
    // test program here.
    const std::vector<uint8_t> bytes(1000, 0x5A);
    SendResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        result = server.Send(bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (result.outcome != SendOutcome::kError && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(result.outcome, SendOutcome::kError);
    EXPECT_TRUE(result.error == EPIPE || result.error == ECONNRESET) << result.error;
}

TEST_F(TcpSocketTest, FullSendBufferWouldBlockAndTheWaitTimesOut) {
    Connect();  // the client never reads
    const std::vector<uint8_t> bytes(65536, 0x5A);
    SendResult result;
    for (int i = 0; i < 100000; ++i) {
        result = server.Send(bytes);
        if (result.outcome != SendOutcome::kBytes) break;
    }
    ASSERT_EQ(result.outcome, SendOutcome::kWouldBlock);
    EXPECT_EQ(server.WaitWritable(50).outcome, WaitOutcome::kTimedOut);
}

TEST_F(TcpSocketTest, ListenerRebindsWhileItsLastConnectionIsInTimeWait) {
    Connect();
    // The server side closes first, so its end of the connection stays in TIME_WAIT.
    ASSERT_EQ(server.Close(), 0);
    uint8_t byte;
    EXPECT_EQ(client.ReceiveSome({&byte, 1}, kTimeoutMs).outcome, SocketOutcome::kClosed);
    client.Close();
    ASSERT_EQ(listener.Close(), 0);

    const std::string port_text = std::to_string(port);
    int bind_error = 0;
    Socket without_reuse = Listen(port_text, false, &bind_error);
    EXPECT_EQ(bind_error, EADDRINUSE);  // what a restart would meet without the option
    Socket restarted = Listen(port_text, true, &bind_error);
    EXPECT_EQ(bind_error, 0);
    EXPECT_EQ(restarted.LocalPort(), port);
}

TEST(TcpSocketEmpty, CallsOnAnEmptySocketFailWithoutHarm) {
    Socket empty;
    EXPECT_FALSE(empty.Valid());
    EXPECT_EQ(empty.Accept().outcome, AcceptOutcome::kError);
    EXPECT_EQ(empty.WaitWritable(0).outcome, WaitOutcome::kError);
    EXPECT_EQ(empty.LocalPort(), 0);
    EXPECT_EQ(empty.Close(), 0);
}

TEST(ResolvedAddress, UnknownServiceNameFailsWithTheResolverCode) {
    ResolvedAddress address;
    EXPECT_NE(address.ResolvePassive("127.0.0.1", "no-such-service-name"), 0);
    EXPECT_FALSE(address.Resolved());
}

}  // namespace
}  // namespace zum::platform
