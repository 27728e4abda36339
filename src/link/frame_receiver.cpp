#include "link/frame_receiver.h"

#include "common/byte_order.h"
#include "link/frame_codec.h"

namespace zum::link {
namespace {

// The header is read in two parts: its first 12 bytes (markers, reserved, total length,
// header checksum) decide whether the frame is taken at all; the command code and the data
// checksum come with the body.
constexpr int32_t kHeaderCheckBytes = 12;

}  // namespace

FrameReceiver::FrameReceiver(platform::Console& console, ByteSource& source, CommandSink& sink,
                             Peer& peer, bool from_main_slot)
    : console_(console),
      source_(source),
      sink_(sink),
      peer_(peer),
      from_main_slot_(from_main_slot),
      ReceiveBuffer(kMaxFrameBytes) {}

void FrameReceiver::StartConnection() {
    ReceiveState = ReceivePhase::HeaderPending;
    ReceivedCount = 0;
}

bool FrameReceiver::NeedsBytes() const {
    switch (ReceiveState) {
        case ReceivePhase::HeaderPending:
            return ReceivedCount < kHeaderCheckBytes;
        case ReceivePhase::BodyPending:
            return ReceivedCount < ExpectedLength;
        case ReceivePhase::DispatchPending:
        case ReceivePhase::AfterDispatch:
            return false;
    }
    return false;
}

bool FrameReceiver::FrameIncomplete() const {
    switch (ReceiveState) {
        case ReceivePhase::HeaderPending:
            return ReceivedCount > 0;  // no frame is shorter than its header
        case ReceivePhase::BodyPending:
            return ReceivedCount < ExpectedLength;
        case ReceivePhase::DispatchPending:
        case ReceivePhase::AfterDispatch:
            return false;
    }
    return false;
}

StepResult FrameReceiver::ReceiveFrameStep() {
    last_read_came_short_ = false;
    switch (ReceiveState) {
        case ReceivePhase::HeaderPending:
            return HeaderStep();
        case ReceivePhase::BodyPending:
            return BodyStep();
        case ReceivePhase::DispatchPending:
            return DispatchStep();
        case ReceivePhase::AfterDispatch:
            ReceiveState = ReceivePhase::HeaderPending;
            return StepResult::kContinue;
    }
    return StepResult::kContinue;
}

StepResult FrameReceiver::HeaderStep() {
    if (ReceivedCount < kHeaderCheckBytes) return ReadMore(kHeaderCheckBytes - ReceivedCount);

    const uint8_t* header = ReceiveBuffer.data();
    if (!MarkersValid(header)) {
        console_.Printf("Identification error\n");
        return Reject();  // the state stays HeaderPending
    }

    // The total length is checked the moment it is read off the wire, before anything uses
    // it: a frame shorter than its own header or longer than the receive buffer cannot be
    // held, so the header is rejected like a bad marker (the slot closes, the state stays
    // HeaderPending) and none of its body is read. Checking it ahead of the header checksum
    // means ExpectedLength never holds a length the buffer cannot take, in any state.
    const uint32_t total_length = LoadLe32(header + 6);
    if (!TotalLengthValid(total_length)) {
        console_.Printf("Frame length error: %u\n", total_length);
        return Reject();
    }
    ExpectedLength = static_cast<int32_t>(total_length);

    const uint16_t received_sum = LoadLe16(header + 10);
    const uint16_t computed_sum = HeaderChecksum(header);
    ReceiveState = ReceivePhase::BodyPending;  // also after a mismatch: the slot closes first
    if (received_sum != computed_sum) {
        console_.Printf("Header checksum error: recv: %04X  calc: %04X\n", received_sum,
                        computed_sum);
        return Reject();
    }
    return StepResult::kContinue;
}

StepResult FrameReceiver::BodyStep() {
    if (ReceivedCount < ExpectedLength) return ReadMore(ExpectedLength - ReceivedCount);

    const uint8_t* frame = ReceiveBuffer.data();
    const std::span<const uint8_t> payload(frame + kFrameHeaderBytes,
                                           static_cast<size_t>(ExpectedLength) - kFrameHeaderBytes);
    // A request always carries the sum of its code bytes and payload, even with no payload.
    const uint32_t received_sum = LoadLe32(frame + 16);
    const uint32_t computed_sum = DataChecksum(frame, payload);
    ReceiveState = ReceivePhase::DispatchPending;  // also after a mismatch: the slot closes first
    if (received_sum != computed_sum) {
        console_.Printf("Data checksum error: recv: %08X  calc: %08X\n", received_sum,
                        computed_sum);
        return Reject();
    }
    return StepResult::kContinue;
}

StepResult FrameReceiver::DispatchStep() {
    const uint8_t* frame = ReceiveBuffer.data();
    // A client that has closed its connection can read no reply, and its request may have
    // waited for a slot long after it gave up: it is not carried out (a half-closed
    // client that still waits for its answer is treated the same way).
    if (source_.PeerHasClosed()) {
        console_.Printf("Request %u dropped: the client has closed the connection\n",
                        LoadLe32(frame + 12));
        return Reject();
    }
    ReceivedCount = 0;
    const std::span<const uint8_t> payload(frame + kFrameHeaderBytes,
                                           static_cast<size_t>(ExpectedLength) - kFrameHeaderBytes);
    sink_.DispatchCommand(from_main_slot_, peer_, LoadLe32(frame + 12), payload);
    ReceiveState = ReceivePhase::AfterDispatch;
    return StepResult::kContinue;
}

StepResult FrameReceiver::ReadMore(int32_t wanted) {
    const int result =
        ReadBuffer(source_, ReceiveBuffer.data() + ReceivedCount, wanted, &ReceivedCount, console_);
    last_read_came_short_ = result == kReadWouldBlock || (result > 0 && result < wanted);
    if (result > 0 || result == kReadWouldBlock) return StepResult::kContinue;
    console_.Printf("ReadBuffer returns:%d\n", result);
    return Reject();
}

StepResult FrameReceiver::Reject() {
    ReceivedCount = 0;
    return StepResult::kCloseSlot;
}

}  // namespace zum::link
