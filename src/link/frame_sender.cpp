#include "link/frame_sender.h"

#include <chrono>

#include "link/frame_codec.h"

namespace zum::link {

SendFrameResult SendFrame(ByteSink& sink, uint32_t code, std::span<const uint8_t> payload,
                          std::span<uint8_t> reply_buffer, int32_t wait_limit_ms) {
    if (payload.size() > kMaxPayloadBytes ||
        payload.size() + kFrameHeaderBytes > reply_buffer.size())
        return SendFrameResult::kTooLong;

    // Only the frame's own bytes are written and sent; what lies behind them in the reply
    // buffer is never looked at, so the buffer needs no clearing between replies.
    const size_t total =
        EncodeFrame(reply_buffer.data(), code, payload, EmptyPayloadChecksum::kZero);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_limit_ms);
    size_t sent = 0;
    while (sent < total) {
        const platform::SendResult result = sink.Send(reply_buffer.subspan(sent, total - sent));
        if (result.outcome == platform::SendOutcome::kBytes) {
            sent += result.bytes;
            continue;
        }
        if (result.outcome == platform::SendOutcome::kError)
            return sent == 0 ? SendFrameResult::kNotSent : SendFrameResult::kCut;

        // The socket's buffer is full: wait for the client to read, within the limit.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return SendFrameResult::kCut;
        const platform::WaitResult wait = sink.WaitWritable(static_cast<int32_t>(left.count()));
        if (wait.outcome == platform::WaitOutcome::kTimedOut) return SendFrameResult::kCut;
        if (wait.outcome == platform::WaitOutcome::kError)
            return sent == 0 ? SendFrameResult::kNotSent : SendFrameResult::kCut;
    }
    return SendFrameResult::kSent;
}

}  // namespace zum::link
