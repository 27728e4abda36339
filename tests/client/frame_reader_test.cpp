// The buffered frame reader on a scripted byte source: frames split across receive calls,
// several in one, headers the codec refuses (and how much is read before they are), a peer
// that closes or a receive that fails mid-frame, and a time-out that keeps what came.
#include "client/frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "link/frame_codec.h"

namespace zum::client {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = FrameRead::Kind;

Bytes Reply(uint32_t code, const Bytes& payload) {
    Bytes frame(link::kFrameHeaderBytes + payload.size());
    link::EncodeFrame(frame.data(), code, payload, link::EmptyPayloadChecksum::kZero);
    return frame;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A source that hands out its script one step per receive call: a chunk of bytes (split
// further when the caller asks for fewer), or an outcome other than kOk. An exhausted
// script times out.
class ScriptedSource final : public FrameSource {
  public:
    void AddBytes(Bytes chunk) {
        steps_.push_back({platform::SocketOutcome::kOk, std::move(chunk)});
    }
    void AddOutcome(platform::SocketOutcome outcome) { steps_.push_back({outcome, {}}); }

    platform::SocketResult ReceiveSome(std::span<uint8_t> out, uint32_t) override {
        ++calls_;
        platform::SocketResult result;
        if (steps_.empty()) {
            result.outcome = platform::SocketOutcome::kTimedOut;
            return result;
        }
        Step& step = steps_.front();
        result.outcome = step.outcome;
        if (step.outcome != platform::SocketOutcome::kOk) {
            result.detail = step.outcome == platform::SocketOutcome::kClosed
                                ? "connection closed by the peer"
                                : "Connection refused";
            steps_.pop_front();
            return result;
        }
        const size_t n = std::min(out.size(), step.bytes.size());
        std::copy_n(step.bytes.begin(), n, out.begin());
        step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (step.bytes.empty()) steps_.pop_front();
        result.bytes = n;
        return result;
    }

    int Calls() const { return calls_; }

  private:
    struct Step {
        platform::SocketOutcome outcome;
        Bytes bytes;
    };
    std::deque<Step> steps_;
    int calls_ = 0;
};

constexpr uint32_t kTimeoutMs = 1000;  // never waited out: the script answers at once

TEST(FrameReader, FrameSplitAtEveryPointIsReadWhole) {
    const Bytes payload = {'Z', 1, 2, 3, 4, 5, 6, 7};
    const Bytes frame = Reply(0x8001, payload);
    for (size_t cut = 1; cut < frame.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        ScriptedSource source;
        source.AddBytes(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(cut)));
        source.AddBytes(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(cut), frame.end()));
        FrameReader reader;
        const FrameRead read = reader.Read(source, kTimeoutMs);
        ASSERT_EQ(read.kind, Kind::kFrame) << read.problem;
        EXPECT_EQ(read.code, 0x8001u);
        EXPECT_EQ(read.payload, payload);
        EXPECT_EQ(source.Calls(), 2);
        EXPECT_EQ(reader.Buffered(), 0u);
    }
}

TEST(FrameReader, FrameByteByByteIsReadWhole) {
    const Bytes frame = Reply(17, Bytes(300, 0x5A));
    ScriptedSource source;
    for (const uint8_t b : frame) source.AddBytes({b});
    FrameReader reader;
    const FrameRead read = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(read.kind, Kind::kFrame) << read.problem;
    EXPECT_EQ(read.payload, Bytes(300, 0x5A));
    EXPECT_EQ(source.Calls(), static_cast<int>(frame.size()));
}

TEST(FrameReader, SeveralFramesInOneReadComeOneAtATime) {
    // The third frame is cut short: its beginning stays buffered for the next read.
    const Bytes third = Reply(3, {'c'});
    ScriptedSource source;
    source.AddBytes(
        Joined({Reply(1, {'a'}), Reply(0x00FF00FF, {}), Bytes(third.begin(), third.begin() + 5)}));
    source.AddBytes(Bytes(third.begin() + 5, third.end()));
    FrameReader reader;

    const FrameRead first = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(first.kind, Kind::kFrame);
    EXPECT_EQ(first.code, 1u);
    EXPECT_EQ(first.payload, Bytes{'a'});
    EXPECT_EQ(source.Calls(), 1);

    const FrameRead second = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(second.kind, Kind::kFrame);  // an empty reply carries the data checksum 0
    EXPECT_EQ(second.code, 0x00FF00FFu);
    EXPECT_TRUE(second.payload.empty());
    EXPECT_EQ(source.Calls(), 1) << "a buffered frame is returned without a receive call";
    EXPECT_EQ(reader.Buffered(), 5u);

    const FrameRead third_read = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(third_read.kind, Kind::kFrame);
    EXPECT_EQ(third_read.code, 3u);
    EXPECT_EQ(source.Calls(), 2);
}

TEST(FrameReader, LargestFrameComesInSeveralReceives) {
    const Bytes payload(link::kMaxPayloadBytes, 0xA5);
    ScriptedSource source;
    source.AddBytes(Reply(129, payload));
    FrameReader reader;
    const FrameRead read = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(read.kind, Kind::kFrame) << read.problem;
    EXPECT_EQ(read.payload.size(), link::kMaxPayloadBytes);
    EXPECT_GT(source.Calls(), 1);
    EXPECT_EQ(reader.Buffered(), 0u);
}

// Each broken header is refused as soon as its first 12 bytes are in: nothing more is
// received for it, however many bytes its length announces. The reader keeps refusing until
// it is cleared.
TEST(FrameReader, RefusedHeadersAreInvalidUntilCleared) {
    const struct {
        const char* name;
        void (*spoil)(Bytes& frame);
        const char* problem;
    } cases[] = {
        {"marker", [](Bytes& f) { f[2] ^= 0x40; }, "bad frame markers"},
        {"header checksum", [](Bytes& f) { f[10] ^= 0x01; }, "bad header checksum"},
        {"oversized length",
         [](Bytes& f) {
             StoreLe32(f.data() + 6, link::kMaxFrameBytes + 1);
             StoreLe16(f.data() + 10, link::HeaderChecksum(f.data()));
         },
         "bad frame length"},
        {"length of 2^31",
         [](Bytes& f) {
             StoreLe32(f.data() + 6, 0x80000000u);
             StoreLe16(f.data() + 10, link::HeaderChecksum(f.data()));
         },
         "bad frame length"},
        {"undersized length",
         [](Bytes& f) {
             StoreLe32(f.data() + 6, 19);
             StoreLe16(f.data() + 10, link::HeaderChecksum(f.data()));
         },
         "bad frame length"},
        {"data checksum", [](Bytes& f) { f[20] ^= 0x01; }, "bad data checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = Reply(5, {'x', 'y'});
        c.spoil(bad);
        ScriptedSource source;
        // The header alone first, then the rest and a good frame behind it.
        source.AddBytes(Bytes(bad.begin(), bad.begin() + 12));
        source.AddBytes(Joined({Bytes(bad.begin() + 12, bad.end()), Reply(6, {'z'})}));
        FrameReader reader;
        const bool header_refusal = std::string(c.problem) != "bad data checksum";

        const FrameRead read = reader.Read(source, kTimeoutMs);
        ASSERT_EQ(read.kind, Kind::kInvalid);
        EXPECT_STREQ(read.problem, c.problem);
        EXPECT_EQ(source.Calls(), header_refusal ? 1 : 2);

        const FrameRead again = reader.Read(source, kTimeoutMs);
        EXPECT_EQ(again.kind, Kind::kInvalid);
        EXPECT_EQ(source.Calls(), header_refusal ? 1 : 2) << "nothing more is read";

        // A new connection begins at a frame: after Clear the reader follows it again.
        reader.Clear();
        EXPECT_EQ(reader.Buffered(), 0u);
        ScriptedSource fresh;
        fresh.AddBytes(Reply(6, {'z'}));
        const FrameRead next = reader.Read(fresh, kTimeoutMs);
        ASSERT_EQ(next.kind, Kind::kFrame) << next.problem;
        EXPECT_EQ(next.code, 6u);
    }
}

// A peer that closes, or a receive that fails, mid-frame: the outcome, the system's
// wording and how much of the frame had come.
TEST(FrameReader, ConnectionEndingMidFrameSaysHowMuchCame) {
    const struct {
        platform::SocketOutcome outcome;
        Kind kind;
        const char* detail;
    } cases[] = {
        {platform::SocketOutcome::kClosed, Kind::kClosed, "connection closed by the peer"},
        {platform::SocketOutcome::kFailed, Kind::kFailed, "Connection refused"},
    };
    const Bytes frame = Reply(2, Bytes(40, 7));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.detail);
        for (const size_t came : {size_t{0}, size_t{7}, size_t{12}, frame.size() - 1}) {
            SCOPED_TRACE("after " + std::to_string(came) + " bytes");
            ScriptedSource source;
            if (came > 0)
                source.AddBytes(
                    Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(came)));
            source.AddOutcome(c.outcome);
            FrameReader reader;
            const FrameRead read = reader.Read(source, kTimeoutMs);
            EXPECT_EQ(read.kind, c.kind);
            EXPECT_EQ(read.detail, c.detail);
            EXPECT_EQ(read.partial_bytes, came);
            EXPECT_EQ(reader.Buffered(), came);
        }
    }
}

// A time-out keeps what came: the next read continues the same frame (a client that waits
// again for a stalled server).
TEST(FrameReader, TimeOutMidFrameKeepsTheBytesForTheNextRead) {
    const Bytes frame = Reply(9, {'q', 'r', 's'});
    ScriptedSource source;
    source.AddBytes(Bytes(frame.begin(), frame.begin() + 15));
    FrameReader reader;
    const FrameRead waited = reader.Read(source, 0);
    EXPECT_EQ(waited.kind, Kind::kTimedOut);
    EXPECT_EQ(waited.partial_bytes, 15u);

    source.AddBytes(Bytes(frame.begin() + 15, frame.end()));
    const FrameRead read = reader.Read(source, kTimeoutMs);
    ASSERT_EQ(read.kind, Kind::kFrame);
    EXPECT_EQ(read.payload, (Bytes{'q', 'r', 's'}));
}

}  // namespace
}  // namespace zum::client
