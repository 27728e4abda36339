// One client slot of the soak: its connection to the server and its exchanges on it.
//
// A Connection sends raw bytes, well-formed or not, and reads reply frames through the
// client's buffered frame reader, so that several replies may arrive in one segment. A
// ClientSlot is one of the soak's two clients on such a connection: it connects again after
// every close, tags its requests, and runs each exchange with a fence (an echo with a fresh
// tag byte) behind it, so that a request the server rightly ignores is told from one it
// failed to answer. Each is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "client/frame_reader.h"
#include "client/soak.h"
#include "client/soak/ledger.h"
#include "platform/client_socket.h"

namespace zum::client::soak {

using Bytes = std::vector<uint8_t>;

class Connection {
  public:
    // `options` (host, port, reply time-out) must outlive the connection.
    explicit Connection(const SoakOptions& options) : options_(options) {}

    // Connects to the server, within the reply time-out; any earlier connection and the
    // bytes buffered from it are dropped. False when the server could not be reached.
    bool Connect();
    bool IsOpen() const { return socket_.IsOpen(); }
    void Close();

    // Sends every byte, within the reply time-out.
    bool Send(std::span<const uint8_t> bytes);
    // The next reply frame, or why none came within `timeout_ms`.
    FrameRead ReadFrame(uint32_t timeout_ms) { return reader_.Read(socket_, timeout_ms); }
    // Reads until the server closes the connection; false when it kept it past the time-out
    // or sent something instead (said in `seen`).
    bool WaitForClose(uint32_t timeout_ms, std::string& seen);

  private:
    const SoakOptions& options_;
    platform::ClientSocket socket_;
    FrameReader reader_;
};

class ClientSlot {
  public:
    // Client `index` (0 or 1) of the soak; its failures and counts go to `tally`. Both
    // arguments must outlive the slot.
    ClientSlot(int index, const SoakOptions& options, Tally& tally);

    int Index() const { return index_; }
    const SoakOptions& Options() const { return options_; }
    Connection& connection() { return connection_; }

    // A payload: the client's 4-byte tag ('S' + index, 'K', 0, 0), then `parameters`.
    Bytes Tagged(std::span<const uint8_t> parameters = {}) const;

    // Connects again, trying three times; `counted` adds it to the reconnects. A failure
    // is recorded.
    bool Reconnect(bool counted);
    // True when the connection is open or could be opened again.
    bool EnsureOpen() { return connection_.IsOpen() || Reconnect(true); }

    // Sends `code` with `payload`, followed by an echo whose tag byte is fresh, and reads
    // what came before the echo's reply: the request's reply or nothing (a code the server
    // ignores). Both frames go out in one write. A well-formed request of a code that has
    // answered before goes without the echo and must be answered again; `may_be_silent`
    // marks requests the server may rightly leave unanswered (short payloads). False when
    // the exchange failed (the failure is recorded, the connection closed); `reply` holds
    // the request's reply payload when there was one.
    bool Exchange(uint32_t code, std::span<const uint8_t> payload, std::optional<Bytes>& reply,
                  bool may_be_silent = false);

  private:
    int index_;
    const SoakOptions& options_;
    Tally& tally_;
    Connection connection_;
    uint8_t fence_byte_ = 0;
    std::set<uint32_t> answering_codes_;  // codes whose well-formed requests were answered
};

}  // namespace zum::client::soak
