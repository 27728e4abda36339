#include "link/frame_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

#include "common/byte_order.h"
#include "link/frame_codec.h"

namespace zum::link {
namespace {

using platform::SendOutcome;
using platform::WaitOutcome;

// Takes at most `per_call` bytes a call; a script of outcomes decides each call
// (kBytes: take bytes; kWouldBlock / kError: take none). With the script used up every
// call takes bytes. Waits answer from their own script (kReady when it is used up).
class ScriptedSink : public ByteSink {
  public:
    platform::SendResult Send(std::span<const uint8_t> bytes) override {
        ++send_calls;
        SendOutcome outcome = SendOutcome::kBytes;
        if (!sends.empty()) {
            outcome = sends.front();
            sends.pop_front();
        }
        if (outcome != SendOutcome::kBytes)
            return {outcome, 0, outcome == SendOutcome::kError ? 32 : 0};
        const size_t n = std::min(bytes.size(), per_call);
        received.insert(received.end(), bytes.begin(), bytes.begin() + static_cast<long>(n));
        return {SendOutcome::kBytes, n, 0};
    }
    platform::WaitResult WaitWritable(int32_t timeout_ms) override {
        wait_timeouts_ms.push_back(timeout_ms);
        WaitOutcome outcome = WaitOutcome::kReady;
        if (!waits.empty()) {
            outcome = waits.front();
            waits.pop_front();
        }
        return {outcome, 0};
    }

    size_t per_call = SIZE_MAX;
    std::deque<SendOutcome> sends;
    std::deque<WaitOutcome> waits;
    std::vector<uint8_t> received;
    std::vector<int32_t> wait_timeouts_ms;
    int send_calls = 0;
};

std::vector<uint8_t> Payload(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    return bytes;
}

class FrameSenderTest : public ::testing::Test {
  protected:
    std::vector<uint8_t> reply_buffer = std::vector<uint8_t>(kMaxFrameBytes, 0xEE);
    ScriptedSink sink;
};

TEST_F(FrameSenderTest, ReplyFrameCarriesHeaderAndChecksums) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{236}, size_t{70000}, kMaxPayloadBytes}) {
        SCOPED_TRACE("payload " + std::to_string(n));
        sink.received.clear();
        const auto payload = Payload(n);
        ASSERT_EQ(SendFrame(sink, 0x0102A0B0, payload, reply_buffer), SendFrameResult::kSent);
        ASSERT_EQ(sink.received.size(), n + 20);
        const uint8_t* frame = sink.received.data();

        // Header checksum: 0x55 + 0x33 + the four bytes of n + 20.
        const uint32_t total = static_cast<uint32_t>(n + 20);
        const unsigned expected_header_sum = 0x55 + 0x33 + (total & 0xFF) + ((total >> 8) & 0xFF) +
                                             ((total >> 16) & 0xFF) + (total >> 24);
        EXPECT_EQ(LoadLe16(frame + 10), expected_header_sum);
        EXPECT_EQ(LoadLe16(frame + 4), 0u);  // reserved
        // Data checksum: the code bytes and the payload; 0 for an empty payload.
        uint32_t expected_data_sum = 0;
        if (n > 0) {
            expected_data_sum = 0x01 + 0x02 + 0xA0 + 0xB0;
            for (uint8_t b : payload) expected_data_sum += b;
        }
        EXPECT_EQ(LoadLe32(frame + 16), expected_data_sum);

        const ParsedFrame parsed = ParseFrame(sink.received, EmptyPayloadChecksum::kZero);
        ASSERT_EQ(parsed.status, ParseStatus::kComplete) << parsed.problem;
        EXPECT_EQ(parsed.code, 0x0102A0B0u);
        EXPECT_TRUE(std::equal(parsed.payload.begin(), parsed.payload.end(), payload.begin(),
                               payload.end()));
    }
}

TEST_F(FrameSenderTest, PayloadAboveTheReplyBufferIsRefusedAndNothingSent) {
    EXPECT_EQ(SendFrame(sink, 9, Payload(kMaxPayloadBytes + 1), reply_buffer),
              SendFrameResult::kTooLong);
    EXPECT_EQ(sink.send_calls, 0);
}

TEST_F(FrameSenderTest, FullSocketIsWaitedForAndTheFrameGoesOutWhole) {
    sink.per_call = 1000;
    for (int i = 0; i < 20; ++i) {
        sink.sends.push_back(SendOutcome::kBytes);
        sink.sends.push_back(SendOutcome::kWouldBlock);
    }
    const auto payload = Payload(50000);
    ASSERT_EQ(SendFrame(sink, 9, payload, reply_buffer), SendFrameResult::kSent);

    std::vector<uint8_t> expected(payload.size() + 20);
    EncodeFrame(expected.data(), 9, payload, EmptyPayloadChecksum::kZero);
    EXPECT_EQ(sink.received, expected);
    ASSERT_EQ(sink.wait_timeouts_ms.size(), 20u);
    for (int32_t timeout_ms : sink.wait_timeouts_ms) {
        EXPECT_GT(timeout_ms, 0);
        EXPECT_LE(timeout_ms, kReplyWaitLimitMs);
    }
}

TEST_F(FrameSenderTest, FailuresSayWhetherTheStreamIsStillAtAFrameBoundary) {
    struct Case {
        const char* name;
        std::deque<SendOutcome> sends;
        std::deque<WaitOutcome> waits;
        SendFrameResult result;
    };
    const Case cases[] = {
        // The client stopped reading: after the wait the reply is given up and the slot
        // closed, whether or not part of it left.
        {"wait runs out before any byte",
         {SendOutcome::kWouldBlock},
         {WaitOutcome::kTimedOut},
         SendFrameResult::kCut},
        {"wait runs out part-way",
         {SendOutcome::kBytes, SendOutcome::kWouldBlock},
         {WaitOutcome::kTimedOut},
         SendFrameResult::kCut},
        // The connection failed: with nothing sent the receiver will notice it.
        {"error before any byte", {SendOutcome::kError}, {}, SendFrameResult::kNotSent},
        {"error part-way", {SendOutcome::kBytes, SendOutcome::kError}, {}, SendFrameResult::kCut},
        {"wait fails part-way",
         {SendOutcome::kBytes, SendOutcome::kWouldBlock},
         {WaitOutcome::kError},
         SendFrameResult::kCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSink failing;
        failing.per_call = 100;
        failing.sends = c.sends;
        failing.waits = c.waits;
        EXPECT_EQ(SendFrame(failing, 9, Payload(1000), reply_buffer), c.result);
        EXPECT_LT(failing.received.size(), 1020u);
    }
}

}  // namespace
}  // namespace zum::link
