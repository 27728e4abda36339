// The step-wise frame receiver of one connection slot.
//
// Each main-loop pass the slot poll calls ReceiveFrameStep once while its client is
// connected. One step does one thing: read header bytes, check the header, read body bytes,
// check the data checksum, dispatch the frame, or return to the header. A frame whose bytes
// are all waiting therefore takes five steps from its first header read to its dispatch,
// and frames may arrive split or joined in any way: the header is read as exactly 12 bytes
// and the body as exactly the missing bytes, so a read never takes bytes of the next frame.
// A bad frame or a failed receive asks the slot to close; nothing is ever dispatched from
// it. Nor is a frame whose sender has already closed the connection: nobody is left to
// read the reply, and such a request can be long stale (a client that gave up while it
// waited in the listener's backlog would otherwise stop a sweep another client started).
// Main thread only.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "link/command_sink.h"
#include "link/peer.h"
#include "link/read_buffer.h"
#include "platform/console.h"

namespace zum::link {

// Where the receiver stands in the current frame (the values are the receive states).
enum class ReceivePhase : int32_t {
    HeaderPending = 0,    // reading or checking the header
    BodyPending = 1,      // reading or checking the rest of the frame
    DispatchPending = 2,  // the frame is checked; the next step dispatches it
    AfterDispatch = 3,    // the next step returns to HeaderPending
};

// What the slot must do after a step.
enum class StepResult {
    kContinue,   // keep the connection
    kCloseSlot,  // mark the slot for closing (bad frame or failed receive)
};

class FrameReceiver {
  public:
    // `source` is the slot's client socket, `peer` the slot itself (where replies go);
    // `from_main_slot` is handed to the dispatcher with every frame. All must outlive the
    // receiver. The receive buffer is allocated here, once, at its full 256000 bytes.
    FrameReceiver(platform::Console& console, ByteSource& source, CommandSink& sink, Peer& peer,
                  bool from_main_slot);
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // Prepares for a newly accepted client: HeaderPending, nothing received.
    void StartConnection();

    // One step of the receiver for a connected slot.
    StepResult ReceiveFrameStep();

    // True when the next step can only read: it waits for bytes from the client. False
    // when it checks, dispatches or returns to the header, which needs no new bytes.
    bool NeedsBytes() const;
    // True from the first byte of a frame until its last one has been received.
    bool FrameIncomplete() const;
    // True when the last step was a read that found fewer bytes waiting than it asked for
    // (none at all included): the client had not sent them yet.
    bool LastReadCameShort() const { return last_read_came_short_; }

    ReceivePhase receive_state() const { return ReceiveState; }
    int32_t received_count() const { return ReceivedCount; }
    int32_t expected_length() const { return ExpectedLength; }

  private:
    StepResult HeaderStep();
    StepResult BodyStep();
    StepResult DispatchStep();
    // Reads up to `wanted` more bytes of the frame and applies the receive-result rule.
    StepResult ReadMore(int32_t wanted);
    // A frame is rejected: forget its bytes and have the slot closed.
    StepResult Reject();

    platform::Console& console_;
    ByteSource& source_;
    CommandSink& sink_;
    Peer& peer_;
    const bool from_main_slot_;

    std::vector<uint8_t> ReceiveBuffer;  // 256000 bytes; the frame is assembled from offset 0
    int32_t ReceivedCount = 0;           // bytes of the current frame received so far
    int32_t ExpectedLength = 0;          // total length from the current frame's header
    ReceivePhase ReceiveState = ReceivePhase::HeaderPending;
    bool last_read_came_short_ = false;
};

}  // namespace zum::link
