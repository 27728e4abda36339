// One connection slot: the client served on it, its receiver and its reply buffer.
//
// The server has two, the main slot (log texts "TcpProcess: ...") and the auxiliary slot
// ("AuxTcpProcess: ..."); both accept from the same listener and serve the same commands.
// Poll runs once per main-loop pass: a waiting slot accepts a pending client, a connected
// slot runs one receiver step (which may dispatch one command), a slot marked for closing
// closes its client. Command handlers reply through the slot as a Peer. The poll itself
// never waits: the main loop waits for the slots' sockets once per pass (ClientLink).
//
// Beyond the receiver's own reasons a connected slot closes in two cases, each with one
// console line: a frame that has begun is not complete within the frame time-out (10 s
// from its first byte; a client that sends nothing between whole frames stays connected
// however long it is idle), and the system's keepalive finds the peer gone (set on every
// accepted socket: about 30 s). A client outside the allow-list is closed at accept and
// the slot keeps waiting. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "link/address_filter.h"
#include "link/command_sink.h"
#include "link/frame_receiver.h"
#include "link/last_client.h"
#include "link/peer.h"
#include "link/socket_stream.h"
#include "platform/console.h"
#include "platform/tcp_socket.h"

namespace zum::link {

// Connection states of a slot.
inline constexpr int32_t kSlotWaiting = 0;    // no client; the poll accepts
inline constexpr int32_t kSlotConnected = 1;  // a client is served
inline constexpr int32_t kSlotClosing = 2;    // the client is to be closed at the next poll

// How long a frame may take from its first byte to its last.
inline constexpr uint32_t kFrameTimeoutMs = 10000;

// Keepalive of accepted sockets: probes after 10 s of silence, every 5 s, four unanswered
// ones drop the connection, and so do replies unacknowledged for 30 s: a dead peer is
// found within about 30 s.
inline constexpr int kKeepAliveIdleS = 10;
inline constexpr int kKeepAliveIntervalS = 5;
inline constexpr int kKeepAliveCount = 4;
inline constexpr uint32_t kUnacknowledgedTimeoutMs = 30000;

// What the slots are run with, beyond the Parts' fixed behaviour.
struct SlotOptions {
    uint32_t frame_timeout_ms = kFrameTimeoutMs;
    AddressFilter allow;  // empty: every client is served
};

// Size of an IPv4 address text: "255.255.255.255" and the terminator.
inline constexpr size_t kAddressTextBytes = 16;

// Formats four IPv4 address bytes (network order) as "%d.%d.%d.%d" into `text`.
void FormatAddressText(const uint8_t (&address)[4], char (&text)[kAddressTextBytes]);

class ConnectionSlot final : public Peer {
  public:
    // `main_slot` selects the log texts and the slot flag given to the dispatcher. The
    // receive and reply buffers (256000 bytes each) are allocated here, once.
    // `options` must outlive the slot.
    ConnectionSlot(bool main_slot, platform::Console& console, LastClientRecord& last_client,
                   CommandSink& sink, const SlotOptions& options);
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    // One poll of the slot, accepting from `listener` when the slot waits. Returns 0, or -1
    // after an accept or close error. Never waits.
    int Poll(platform::Socket& listener);

    int32_t connection_state() const { return ConnectionState; }
    // The current (or last) client's socket number, as the close text shows it.
    int client_socket_number() const { return ClientSocketNumber; }
    const FrameReceiver& receiver() const { return Receiver; }
    // The connected client's socket (empty while the slot waits), for the main loop's wait.
    const platform::Socket& client_socket() const { return ClientSocket.socket(); }

    // Peer: replies go to this slot's client.
    int SendReply(uint32_t code, std::span<const uint8_t> payload) override;
    uint32_t ClientAddress() const override;
    const char* ClientAddressText() const override { return AddressText; }

  private:
    int AcceptClient(platform::Socket& listener);
    int CloseClient();
    // True when the frame being received has taken longer than the frame time-out.
    bool FrameTimedOut();

    const char* const prefix_;  // "TcpProcess" or "AuxTcpProcess"
    platform::Console& console_;
    LastClientRecord& last_client_;
    const SlotOptions& options_;

    int32_t ConnectionState = kSlotWaiting;
    SocketStream ClientSocket;
    int ClientSocketNumber = -1;
    uint8_t ClientAddressBytes[4] = {};        // IPv4, network byte order, as accepted
    char AddressText[kAddressTextBytes] = {};  // ClientAddressBytes as "%d.%d.%d.%d"
    FrameReceiver Receiver;
    bool frame_timing_ = false;  // a frame has begun at frame_begun_at_
    std::chrono::steady_clock::time_point frame_begun_at_{};
    std::vector<uint8_t> ReplyBuffer;  // 256000 bytes; every reply to this slot is built here
};

}  // namespace zum::link
