// The client link: one TCP listener and the two connection slots.
//
// What it owns: the listening socket (IPv4, non-blocking, backlog 1, port "1893" in the
// instrument) and the main and auxiliary slot, each with its client socket, frame receiver
// and 256000-byte receive and reply buffers. How it meets the others: the core sets up the
// listener at start-up and polls both slots once per main-loop pass, main slot first; each
// complete, checked frame goes to the command dispatcher (CommandSink) together with the
// slot it came from as a Peer, through which the handler replies; closing a slot clears the
// last-client address when that client spoke last. The first client to connect takes the
// main slot and a second one the auxiliary slot; a third waits in the listener's backlog
// until a slot is free. Between passes the main loop waits for the slots' sockets
// (WaitForActivity) instead of sleeping blindly, so a frame is served as soon as its bytes
// arrive and an idle server still wakes only once per wait. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "link/command_sink.h"
#include "link/connection_slot.h"
#include "link/last_client.h"
#include "platform/console.h"
#include "platform/tcp_socket.h"

namespace zum::link {

// Results of SetUpListener: the step that failed (its text has been printed).
inline constexpr int kListenerResolveFailed = -1;
inline constexpr int kListenerSocketFailed = -2;
inline constexpr int kListenerOptionFailed = -3;
inline constexpr int kListenerBindFailed = -4;
inline constexpr int kListenerListenFailed = -5;

class ClientLink {
  public:
    ClientLink(platform::Console& console, LastClientRecord& last_client, CommandSink& sink,
               SlotOptions options = {});
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    // Sets up the listener on `port_text` ("1893"; "0" for any free port) at `bind_host`
    // (empty: all local addresses; tests use "127.0.0.1"). Returns 0, or one of the
    // kListener... codes after printing the failed step's text; on failure the socket
    // library is cleaned up and no listener exists.
    int SetUpListener(const std::string& port_text, const std::string& bind_host = {});

    // One poll of the main / auxiliary slot. Return 0, or -1 after an accept or close
    // error. Without a listener every poll of a waiting slot reports an accept error.
    int PollMainSlot() { return main_slot_.Poll(ListenSocket); }
    int PollAuxSlot() { return aux_slot_.Poll(ListenSocket); }

    // Waits at most `timeout_ms` until a slot has something to do: a client to accept for a
    // waiting slot, bytes (or the peer's close) for a connected one. Returns at once when a
    // slot's next step needs no socket (a frame to check or dispatch, a client to close).
    // kError when the wait itself failed; the caller then waits otherwise.
    platform::WaitResult WaitForActivity(int32_t timeout_ms) const;

    // The port the listener is bound to; 0 without a listener.
    uint16_t BoundPort() const { return ListenSocket.LocalPort(); }

    ConnectionSlot& MainSlot() { return main_slot_; }
    ConnectionSlot& AuxSlot() { return aux_slot_; }

  private:
    platform::Console& console_;
    const SlotOptions options_;
    platform::Socket ListenSocket;
    ConnectionSlot main_slot_;
    ConnectionSlot aux_slot_;
};

}  // namespace zum::link
