// The client side of a TCP connection: connect, send and receive, each within a time-out.
//
// Used by the protocol client library (zumctl, the integration tests). The socket is kept
// non-blocking and every wait is a poll with the caller's time-out, so no call blocks
// longer than it was allowed to. Outcomes and error numbers are returned, never printed:
// the caller words the message. A gone peer never raises SIGPIPE. One thread uses a
// ClientSocket at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zum::platform {

enum class SocketOutcome {
    kOk,
    kTimedOut,  // the time-out passed before the operation could complete
    kClosed,    // the peer closed or reset the connection
    kFailed,    // any other failure: resolution, refusal, an error of the socket API
};

struct SocketResult {
    SocketOutcome outcome = SocketOutcome::kOk;
    size_t bytes = 0;      // kOk: bytes sent or received
    int error_number = 0;  // kFailed / kClosed: the system's error number, 0 when none
    std::string detail;    // kFailed / kClosed: the system's wording of the error
};

class ClientSocket {
  public:
    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(ClientSocket&& other) noexcept;
    ClientSocket& operator=(ClientSocket&& other) noexcept;
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Resolves `host` (a dotted IPv4 address or a name, IPv4 only) and connects to `port`,
    // waiting at most `timeout_ms` in all. An open connection is closed first.
    SocketResult Connect(const std::string& host, uint16_t port, uint32_t timeout_ms);

    bool IsOpen() const { return fd_ >= 0; }

    // Sends every byte of `bytes`, waiting at most `timeout_ms` in all for the socket to
    // take them. kOk only when all were sent.
    SocketResult SendAll(std::span<const uint8_t> bytes, uint32_t timeout_ms);

    // Waits at most `timeout_ms` for data, then receives up to `out.size()` bytes with one
    // call. kOk with bytes > 0, kClosed when the peer closed or reset the connection.
    SocketResult ReceiveSome(std::span<uint8_t> out, uint32_t timeout_ms);

    // Closes the connection (nothing happens when none is open).
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace zum::platform
