// The client side's buffered frame reader: reply frames one at a time off a byte stream.
//
// A FrameReader keeps the bytes received but not yet taken, so that replies may arrive split
// across reads or several in one read; each Read returns the next whole frame, checked by the
// frame codec (markers, header checksum, total length against the largest frame, data
// checksum with the replies' rule for an empty payload). The total length is checked before
// more bytes are read for the frame, so the buffer never holds more than an unfinished
// frame and the bytes of one receive call. Bytes of a frame that is not complete stay buffered for
// the next Read; after a frame that is not valid the stream cannot be followed any more, and every
// Read says so until Clear (the caller closes the connection).
//
// Used by the protocol client (Client) and the soak's connections. One thread uses a reader
// at a time; it never owns the connection it reads from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/client_socket.h"

namespace zum::client {

// Where the reader takes its bytes from: a connection's receive call.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Waits at most `timeout_ms` for bytes and receives up to out.size() of them, as
    // platform::ClientSocket::ReceiveSome does.
    virtual platform::SocketResult ReceiveSome(std::span<uint8_t> out, uint32_t timeout_ms) = 0;
};

// What a Read produced.
struct FrameRead {
    enum class Kind {
        kFrame,     // a whole, valid frame: `code` and `payload`
        kTimedOut,  // the time-out passed first
        kClosed,    // the peer closed or reset the connection
        kFailed,    // the receive failed otherwise (`detail`)
        kInvalid,   // the buffered bytes are no valid frame (`problem`)
    };
    Kind kind = Kind::kTimedOut;
    uint32_t code = 0;
    std::vector<uint8_t> payload;
    const char* problem = "";  // kInvalid: what is wrong, in a few words
    std::string detail;        // kClosed / kFailed: the system's wording
    // Bytes of the unfinished frame received so far (kTimedOut, kClosed, kFailed).
    size_t partial_bytes = 0;
};

class FrameReader {
  public:
    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // The next frame: at once when the buffered bytes hold one, else after as many receive
    // calls as it takes, all within `timeout_ms` from now.
    FrameRead Read(FrameSource& source, uint32_t timeout_ms);
    // The same, from a connected client socket.
    FrameRead Read(platform::ClientSocket& socket, uint32_t timeout_ms);

    // Forgets every buffered byte: for a new connection, or after a frame that is not valid.
    void Clear() { buffer_.clear(); }
    // How many bytes are buffered and not yet returned as a frame.
    size_t Buffered() const { return buffer_.size(); }

  private:
    std::vector<uint8_t> buffer_;  // received bytes not yet returned; begins at a frame
};

}  // namespace zum::client
