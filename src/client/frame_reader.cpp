#include "client/frame_reader.h"

#include <algorithm>
#include <chrono>

#include "link/frame_codec.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;

// The most one receive call takes. A frame longer than this comes in several calls.
constexpr size_t kReceiveChunkBytes = 65536;

uint32_t RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// A client socket as the reader's source.
class SocketSource final : public FrameSource {
  public:
    explicit SocketSource(platform::ClientSocket& socket) : socket_(socket) {}
    platform::SocketResult ReceiveSome(std::span<uint8_t> out, uint32_t timeout_ms) override {
        return socket_.ReceiveSome(out, timeout_ms);
    }

  private:
    platform::ClientSocket& socket_;
};

}  // namespace

FrameRead FrameReader::Read(platform::ClientSocket& socket, uint32_t timeout_ms) {
    SocketSource source(socket);
    return Read(source, timeout_ms);
}

FrameRead FrameReader::Read(FrameSource& source, uint32_t timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    FrameRead read;
    for (;;) {
        // The codec looks at the header as soon as its first 12 bytes are in: a frame whose
        // length is out of bounds is refused before anything more is received for it.
        const auto parsed = link::ParseFrame(buffer_, link::EmptyPayloadChecksum::kZero);
        if (parsed.status == link::ParseStatus::kComplete) {
            read.kind = FrameRead::Kind::kFrame;
            read.code = parsed.code;
            read.payload.assign(parsed.payload.begin(), parsed.payload.end());
            buffer_.erase(buffer_.begin(),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
            return read;
        }
        if (parsed.status == link::ParseStatus::kInvalid) {
            read.kind = FrameRead::Kind::kInvalid;
            read.problem = parsed.problem;
            return read;
        }
        const size_t have = buffer_.size();
        buffer_.resize(have + kReceiveChunkBytes);
        const auto received =
            source.ReceiveSome(std::span<uint8_t>(buffer_).subspan(have), RemainingMs(deadline));
        const bool got_bytes = received.outcome == platform::SocketOutcome::kOk;
        buffer_.resize(have + (got_bytes ? std::min(received.bytes, kReceiveChunkBytes) : 0));
        // A source that reports no bytes as a success is read again until the time-out.
        if (got_bytes && (received.bytes > 0 || RemainingMs(deadline) > 0)) continue;
        switch (received.outcome) {
            case platform::SocketOutcome::kOk:
            case platform::SocketOutcome::kTimedOut:
                read.kind = FrameRead::Kind::kTimedOut;
                break;
            case platform::SocketOutcome::kClosed:
                read.kind = FrameRead::Kind::kClosed;
                break;
            case platform::SocketOutcome::kFailed:
                read.kind = FrameRead::Kind::kFailed;
                break;
        }
        read.detail = received.detail;
        read.partial_bytes = have;
        return read;
    }
}

}  // namespace zum::client
