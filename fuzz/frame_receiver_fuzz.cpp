// Fuzz target: the step-wise frame receiver of a connection slot.
//
// The input's first byte says how the rest arrives: bits 0-6 choose the split into receive
// chunks (0: all at once, 1: one byte per chunk, else chunks of pseudo-random sizes), bit 7
// says whether the peer closes the connection once everything is delivered. The rest is the
// byte stream itself. The receiver is stepped until it asks for its slot to be closed or the
// stream is used up, and what it dispatched is compared with what the frame codec's parser
// finds in the same stream: the same frames in the same order, and a close exactly when the
// stream holds a bad frame (or the peer closed). Its counters must stay inside the receive
// buffer at every step.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "fuzz_target.h"
#include "link/frame_codec.h"
#include "link/frame_receiver.h"
#include "platform/console.h"

namespace {

using zum::link::FrameReceiver;
using zum::platform::ReceiveOutcome;
using zum::platform::ReceiveResult;

// Hands out the stream in the chunks chosen by the split byte, one chunk per receive at
// most (as one TCP segment would), then would-block or peer closed.
class ChunkedSource final : public zum::link::ByteSource {
  public:
    ChunkedSource(std::span<const uint8_t> stream, uint8_t split, bool close_at_end)
        : stream_(stream), close_at_end_(close_at_end), rng_(0x9E3779B9u * (split + 1u)) {
        // split 0: one chunk; 1: single bytes; n: chunks of 1 to 4n bytes.
        size_t at = 0;
        while (at < stream.size()) {
            size_t chunk = stream.size() - at;
            if (split == 1) {
                chunk = 1;
            } else if (split > 1) {
                chunk = std::min<size_t>(chunk, 1 + Next() % (4u * split));
            }
            chunks_.push_back(chunk);
            at += chunk;
        }
    }

    ReceiveResult Receive(std::span<uint8_t> destination) override {
        if (chunks_.empty()) {
            if (close_at_end_) return {ReceiveOutcome::kPeerClosed, 0, 0};
            return {ReceiveOutcome::kWouldBlock, 0, 0};
        }
        FUZZ_CHECK(!destination.empty(), "the receiver asked for no bytes");
        const size_t n = std::min(destination.size(), chunks_.front());
        std::copy_n(stream_.data() + offset_, n, destination.data());
        offset_ += n;
        chunks_.front() -= n;
        if (chunks_.front() == 0) chunks_.pop_front();
        return {ReceiveOutcome::kBytes, n, 0};
    }

    bool Exhausted() const { return chunks_.empty(); }

  private:
    uint32_t Next() {
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        return rng_;
    }

    std::span<const uint8_t> stream_;
    bool close_at_end_;
    uint32_t rng_;
    std::deque<size_t> chunks_;
    size_t offset_ = 0;
};

struct Frame {
    uint32_t code;
    std::vector<uint8_t> payload;
    bool operator==(const Frame&) const = default;
};

class RecordingSink final : public zum::link::CommandSink {
  public:
    int DispatchCommand(bool from_main_slot, zum::link::Peer&, uint32_t code,
                        std::span<const uint8_t> payload) override {
        FUZZ_CHECK(from_main_slot, "the slot flag was not handed through");
        frames.push_back({code, {payload.begin(), payload.end()}});
        return 0;
    }
    std::vector<Frame> frames;
};

class NoPeer final : public zum::link::Peer {
  public:
    int SendReply(uint32_t, std::span<const uint8_t>) override { return 0; }
    uint32_t ClientAddress() const override { return 0; }
    const char* ClientAddressText() const override { return "127.0.0.1"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t split = data[0] & 0x7F;
    const bool close_at_end = (data[0] & 0x80) != 0;
    const std::span<const uint8_t> stream(data + 1, size - 1);

    // What the stream holds, by the codec's parser.
    std::vector<Frame> expected;
    bool expect_close = close_at_end;
    for (size_t at = 0;;) {
        const zum::link::ParsedFrame parsed =
            zum::link::ParseFrame(stream.subspan(at), zum::link::EmptyPayloadChecksum::kCodeBytes);
        if (parsed.status == zum::link::ParseStatus::kNeedMore) break;
        if (parsed.status == zum::link::ParseStatus::kInvalid) {
            expect_close = true;
            break;
        }
        expected.push_back({parsed.code, {parsed.payload.begin(), parsed.payload.end()}});
        at += parsed.consumed;
    }

    zum::platform::Console console(zum::platform::Console::Mode::kCapture);
    ChunkedSource source(stream, split, close_at_end);
    RecordingSink sink;
    NoPeer peer;
    FrameReceiver receiver(console, source, sink, peer, true);
    receiver.StartConnection();

    // Every byte takes at most one step and every frame five more; the steps after the
    // stream ran out let the receiver finish the frame it holds and see the close.
    const size_t step_limit = 2 * stream.size() + 6 * (stream.size() / 20 + 1) + 16;
    bool closed = false;
    size_t idle_steps = 0;
    for (size_t step = 0; step < step_limit && idle_steps < 8; ++step) {
        if (receiver.ReceiveFrameStep() == zum::link::StepResult::kCloseSlot) {
            closed = true;
            break;
        }
        FUZZ_CHECK(receiver.received_count() >= 0 &&
                       receiver.received_count() <= static_cast<int32_t>(zum::link::kMaxFrameBytes),
                   "ReceivedCount left the receive buffer");
        FUZZ_CHECK(
            receiver.expected_length() >= 0 &&
                receiver.expected_length() <= static_cast<int32_t>(zum::link::kMaxFrameBytes),
            "ExpectedLength beyond the receive buffer");
        if (source.Exhausted()) ++idle_steps;
    }

    FUZZ_CHECK(sink.frames == expected, "dispatched frames differ from the parsed stream");
    FUZZ_CHECK(closed == expect_close, "slot close does not match the stream");
    if (closed) FUZZ_CHECK(receiver.received_count() == 0, "a close keeps received bytes");
    return 0;
}
