// One connection slot: the client served on it, its receiver and its reply buffer.
//
// The server has two, the main slot (log texts "TcpProcess: ...") and the auxiliary slot
// ("AuxTcpProcess: ..."); both accept from the same listener and serve the same commands.
// Poll runs once per main-loop pass: a waiting slot accepts a pending client, a connected
// slot runs one receiver step (which may dispatch one command), a slot marked for closing
// closes its client. Command handlers reply through the slot as a Peer. Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/command_sink.h"
#include "link/frame_receiver.h"
#include "link/last_client.h"
#include "link/peer.h"
#include "link/socket_stream.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "platform/tcp_socket.h"

namespace zum::link {

// Connection states of a slot.
inline constexpr int32_t kSlotWaiting = 0;    // no client; the poll accepts
inline constexpr int32_t kSlotConnected = 1;  // a client is served
inline constexpr int32_t kSlotClosing = 2;    // the client is to be closed at the next poll

// The fixed wait at the end of every slot poll.
inline constexpr uint32_t kSlotPollSleepMs = 10;

// Size of an IPv4 address text: "255.255.255.255" and the terminator.
inline constexpr size_t kAddressTextBytes = 16;

// Formats four IPv4 address bytes (network order) as "%d.%d.%d.%d" into `text`.
void FormatAddressText(const uint8_t (&address)[4], char (&text)[kAddressTextBytes]);

class ConnectionSlot final : public Peer {
  public:
    // `main_slot` selects the log texts and the slot flag given to the dispatcher. The
    // receive and reply buffers (256000 bytes each) are allocated here, once.
    ConnectionSlot(bool main_slot, platform::Console& console, platform::Sleeper& sleeper,
                   LastClientRecord& last_client, CommandSink& sink);
    ConnectionSlot(const ConnectionSlot&) = delete;
    ConnectionSlot& operator=(const ConnectionSlot&) = delete;

    // One poll of the slot, accepting from `listener` when the slot waits. Returns 0, or -1
    // after an accept or close error (then without the final 10 ms sleep).
    int Poll(platform::Socket& listener);

    int32_t connection_state() const { return ConnectionState; }
    // The current (or last) client's socket number, as the close text shows it.
    int client_socket_number() const { return ClientSocketNumber; }
    const FrameReceiver& receiver() const { return Receiver; }

    // Peer: replies go to this slot's client.
    int SendReply(uint32_t code, std::span<const uint8_t> payload) override;
    uint32_t ClientAddress() const override;
    const char* ClientAddressText() const override { return AddressText; }

  private:
    int AcceptClient(platform::Socket& listener);
    int CloseClient();

    const char* const prefix_;  // "TcpProcess" or "AuxTcpProcess"
    platform::Console& console_;
    platform::Sleeper& sleeper_;
    LastClientRecord& last_client_;

    int32_t ConnectionState = kSlotWaiting;
    SocketStream ClientSocket;
    int ClientSocketNumber = -1;
    uint8_t ClientAddressBytes[4] = {};        // IPv4, network byte order, as accepted
    char AddressText[kAddressTextBytes] = {};  // ClientAddressBytes as "%d.%d.%d.%d"
    FrameReceiver Receiver;
    std::vector<uint8_t> ReplyBuffer;  // 256000 bytes; every reply to this slot is built here
};

}  // namespace zum::link
