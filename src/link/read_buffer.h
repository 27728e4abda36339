// ReadBuffer: the frame receiver's one receive call, and the byte source it reads from.
//
// The receiver reads a connected client's socket only through a ByteSource, so that it can
// be fed from a script of byte chunks and failures in tests and fuzzing. Main thread only.
#pragma once

#include <cstdint>
#include <span>

#include "platform/console.h"
#include "platform/tcp_socket.h"

namespace zum::link {

// Where received bytes come from: a client's socket, or a test's script.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // One receive call for at most destination.size() bytes; never waits.
    virtual platform::ReceiveResult Receive(std::span<uint8_t> destination) = 0;
    // True when the sender has closed its side, whatever bytes are still to be received.
    // Never waits. A source that cannot tell says false.
    virtual bool PeerHasClosed() { return false; }
};

// Results of ReadBuffer other than a byte count.
inline constexpr int kReadWouldBlock = -1;  // nothing available yet
inline constexpr int kReadFailed = -2;      // an unexpected receive error (printed)
inline constexpr int kReadPeerClosed = -3;  // the peer closed or reset the connection
inline constexpr int kReadAborted = -4;     // the connection was aborted

// One receive call for `wanted` bytes into `destination`. Returns the number of bytes
// received (> 0, also added to *received_count), or one of the codes above. An unexpected
// error prints "ERROR ReadBuffer: %d\n" with the system's error number.
int ReadBuffer(ByteSource& source, uint8_t* destination, int32_t wanted, int32_t* received_count,
               platform::Console& console);

}  // namespace zum::link
