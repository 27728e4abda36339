// SendFrame: how every reply frame leaves the server.
//
// A command handler replies through its slot (Peer::SendReply), which builds the frame in
// the slot's reply buffer and sends it here. A reply is sent whole or not at all as far as
// the client can tell: when the non-blocking socket cannot take more, the sender waits for
// it to become writable, at most kReplyWaitLimitMs for the whole frame, and only then gives
// up; a frame cut short leaves the client unable to find the next one, so the caller must
// close the connection. Main thread only (inside the command handlers).
#pragma once

#include <cstdint>
#include <span>

#include "platform/tcp_socket.h"

namespace zum::link {

// Where a reply's bytes go: a client's socket, or a test's recorder.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // One send call; may take fewer bytes than offered.
    virtual platform::SendResult Send(std::span<const uint8_t> bytes) = 0;
    // Waits until a send can make progress, at most `timeout_ms`.
    virtual platform::WaitResult WaitWritable(int32_t timeout_ms) = 0;
};

// The longest a reply may wait, in all, for a client that does not read.
inline constexpr int32_t kReplyWaitLimitMs = 2000;

enum class SendFrameResult {
    kSent,     // the whole frame was handed to the socket
    kTooLong,  // the payload does not fit the reply buffer: nothing was sent
    kNotSent,  // the connection failed before any byte of the frame left: the stream is
               // still at a frame boundary, and the receiver will notice the failure
    kCut,      // the frame is incomplete (the client stopped reading for the whole wait, or
               // the connection failed part-way): the slot must be closed
};

// Builds one reply frame (header, checksums, payload; an empty payload has data checksum 0)
// in `reply_buffer` and sends it to `sink`. `reply_buffer` is the slot's 256000-byte reply
// buffer; a payload longer than 255 980 bytes is refused. `wait_limit_ms` bounds the total
// time spent waiting for the socket.
SendFrameResult SendFrame(ByteSink& sink, uint32_t code, std::span<const uint8_t> payload,
                          std::span<uint8_t> reply_buffer,
                          int32_t wait_limit_ms = kReplyWaitLimitMs);

}  // namespace zum::link
