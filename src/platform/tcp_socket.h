// TCP sockets of the server side: the listener and the accepted clients.
//
// The client link builds its listener and its two connection slots on these calls (the
// client side of a connection is client_socket.h). Every call returns an outcome and, for
// failures, the operating system's error number; the callers print the system's texts.
// The listener set-up is split into its steps (resolve, create, options, bind, listen) so
// that the caller can name the step that failed. POSIX implementation in tcp_socket.cpp; a
// Windows one (Winsock) goes in its own source beside it with this same header, which is
// why no operating-system type appears here. Not thread-safe: one socket, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zum::platform {

// Starts the operating system's socket library (version 2.2 where there is one). Returns 0
// or the library's error code. POSIX has no such library: always 0.
int StartSocketLibrary();
// Releases the socket library after a failed listener set-up. No-op on POSIX.
void CleanUpSocketLibrary();

// The local address a listener is bound to, as resolved from a host and a port text
// (getaddrinfo, passive, IPv4, stream, TCP). Owns the resolved address list.
class ResolvedAddress {
  public:
    ResolvedAddress() = default;
    ~ResolvedAddress();
    ResolvedAddress(const ResolvedAddress&) = delete;
    ResolvedAddress& operator=(const ResolvedAddress&) = delete;

    // Resolves `host` (empty: all local addresses) and `port_text` (a number or a service
    // name; "0" asks for an ephemeral port at bind). Returns 0, or getaddrinfo's result.
    int ResolvePassive(const std::string& host, const std::string& port_text);
    // Frees the address list (also done by the destructor).
    void Free();
    bool Resolved() const { return list_ != nullptr; }

  private:
    friend class Socket;
    void* list_ = nullptr;  // the first entry of the resolved list
};

// What a receive call produced.
enum class ReceiveOutcome {
    kBytes,       // `bytes` > 0 bytes were received
    kWouldBlock,  // nothing available yet on a non-blocking socket
    kPeerClosed,  // the peer closed the connection (0 bytes)
    kReset,       // the peer reset the connection
    kAborted,     // the connection was aborted on this side
    kError,       // any other error: see `error`
};
struct ReceiveResult {
    ReceiveOutcome outcome = ReceiveOutcome::kError;
    size_t bytes = 0;
    int error = 0;  // the system's error number for kError (and for kReset / kAborted)
};

// What a send call produced.
enum class SendOutcome {
    kBytes,       // `bytes` > 0 bytes were handed to the socket (possibly fewer than asked)
    kWouldBlock,  // the socket's send buffer is full on a non-blocking socket
    kError,       // the connection is unusable (peer gone, reset, ...): see `error`
};
struct SendResult {
    SendOutcome outcome = SendOutcome::kError;
    size_t bytes = 0;
    int error = 0;
};

// What waiting for a socket to become writable produced.
enum class WaitOutcome {
    kReady,     // the call can be made now (it may then report an error of the connection)
    kTimedOut,  // the time-out passed first
    kError,     // the wait itself failed: see the error number
};
struct WaitResult {
    WaitOutcome outcome = WaitOutcome::kError;
    int error = 0;
};

// What an accept call on a listening socket produced.
enum class AcceptOutcome {
    kAccepted,    // a client was accepted: `client` and `peer_address` are set
    kWouldBlock,  // no client is pending
    kError,       // any other error: see `error`
};
struct AcceptResult;

// One TCP socket (listening or connected). RAII: closed when destroyed; movable, not
// copyable. An empty Socket holds nothing and every call on it fails with the system's
// "bad descriptor" error.
class Socket {
  public:
    Socket() = default;
    ~Socket();
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Valid() const { return handle_ != kNoHandle; }
    // The socket's number as the system shows it (for log texts); -1 when empty.
    int Number() const { return static_cast<int>(handle_); }

    // Creates a socket with the family, type and protocol of the first resolved address.
    // Replaces (and closes) what this object held. Returns 0 or the error number.
    int Open(const ResolvedAddress& address);
    // Makes every later call on this socket non-blocking. Returns 0 or the error number.
    int SetNonBlocking();
    // Lets bind take a port that old connections still hold in TIME_WAIT. Must be set
    // before Bind. Returns 0 or the error number.
    int SetReuseAddress();
    // Binds to the first resolved address. Returns 0 or the error number.
    int Bind(const ResolvedAddress& address);
    // Starts listening with this backlog. Returns 0 or the error number.
    int Listen(int backlog);
    // The local port the socket is bound to, 0 when it is not bound (or empty).
    uint16_t LocalPort() const;

    // Accepts one pending client from this listening socket. The accepted socket is
    // already non-blocking. Never waits when this socket is non-blocking.
    AcceptResult Accept();

    // One receive call into `destination`, no flags.
    ReceiveResult Receive(std::span<uint8_t> destination);
    // One send call; a peer that has gone never raises a signal, the call reports an error.
    SendResult Send(std::span<const uint8_t> bytes);
    // Waits until a send can make progress, at most `timeout_ms` milliseconds.
    WaitResult WaitWritable(int32_t timeout_ms);
    // True when the peer has closed its side of the connection (or reset it), even while
    // bytes it sent before are still waiting to be received. Never waits. A platform that
    // cannot tell with data still queued reports false until those bytes are read.
    bool PeerHasClosed() const;

    // Has the system probe an idle connection: after `idle_s` seconds without traffic a
    // probe every `interval_s` seconds, the connection dropped after `count` unanswered
    // ones; and data sent but not acknowledged for `unacknowledged_ms` drops it too. A
    // dead peer is then found within idle_s + interval_s x count seconds. Returns 0 or the
    // error number of the first option that could not be set.
    int SetKeepAlive(int idle_s, int interval_s, int count, uint32_t unacknowledged_ms);

    // Closes the socket. Returns 0 or the error number. The socket is empty afterwards in
    // either case: on POSIX the descriptor is released even when close reports an error,
    // so closing it again could close a descriptor that someone else has since opened.
    int Close();

  private:
    friend WaitResult WaitAnyReadable(std::span<const Socket* const> sockets, int32_t timeout_ms);
    using Handle = intptr_t;  // a descriptor on POSIX; a SOCKET fits on Windows
    static constexpr Handle kNoHandle = -1;
    explicit Socket(Handle handle) : handle_(handle) {}

    Handle handle_ = kNoHandle;
};

// Waits until one of `sockets` (listening or connected; empty ones are skipped) has
// something to take: a pending client, bytes, the peer's close or an error. Waits at most
// `timeout_ms` milliseconds; with no socket to watch it simply waits that long. kReady
// says that at least one is ready, not which.
WaitResult WaitAnyReadable(std::span<const Socket* const> sockets, int32_t timeout_ms);

struct AcceptResult {
    AcceptOutcome outcome = AcceptOutcome::kError;
    Socket client;
    uint8_t peer_address[4] = {};  // the client's IPv4 address, network byte order
    int error = 0;
};

}  // namespace zum::platform
