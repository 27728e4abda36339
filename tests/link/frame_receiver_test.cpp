#include "link/frame_receiver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "link/link_fakes.h"

namespace zum::link {
namespace {

using testing::RecordingSink;
using testing::ScriptedSource;
using testing::SilentPeer;

std::vector<uint8_t> Payload(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// A request frame whose header was changed by `edit`, with the header checksum made to fit
// again (so that only the edited field is wrong).
template <typename Edit>
std::vector<uint8_t> EditedHeader(std::vector<uint8_t> frame, Edit edit) {
    edit(frame.data());
    StoreLe16(frame.data() + 10, HeaderChecksum(frame.data()));
    return frame;
}

std::string HeaderSumText(unsigned received, unsigned computed) {
    char text[80];
    std::snprintf(text, sizeof text, "Header checksum error: recv: %04X  calc: %04X\n", received,
                  computed);
    return text;
}

std::string DataSumText(unsigned received, unsigned computed) {
    char text[80];
    std::snprintf(text, sizeof text, "Data checksum error: recv: %08X  calc: %08X\n", received,
                  computed);
    return text;
}

class FrameReceiverTest : public ::testing::Test {
  protected:
    // Steps until the receiver asks for the slot to close, or has taken every byte and is
    // back at a frame boundary. True when it asked to close.
    bool StepUntilIdle() {
        for (int i = 0; i < 2'000'000; ++i) {
            if (receiver.ReceiveFrameStep() == StepResult::kCloseSlot) return true;
            if (source.Pending() == 0 && receiver.receive_state() == ReceivePhase::HeaderPending &&
                receiver.received_count() == 0)
                return false;
        }
        ADD_FAILURE() << "receiver never came back to a frame boundary";
        return false;
    }

    platform::Console console{platform::Console::Mode::kCapture};
    ScriptedSource source;
    RecordingSink sink;
    SilentPeer peer;
    FrameReceiver receiver{console, source, sink, peer, true};
};

TEST_F(FrameReceiverTest, WaitingFrameTakesFiveStepsFromHeaderToDispatch) {
    source.Add(EncodeRequest(9, Payload(5)));
    // Only the reading steps need bytes from the client: the main loop waits for its socket
    // before those alone, and the frame counts as incomplete until its last byte is in.
    struct After {
        ReceivePhase state;
        int32_t received;
        size_t dispatched;
        bool next_needs_bytes;
        bool incomplete;
    };
    EXPECT_TRUE(receiver.NeedsBytes());
    EXPECT_FALSE(receiver.FrameIncomplete());  // nothing of a frame yet
    const After steps[] = {
        {ReceivePhase::HeaderPending, 12, 0, false, true},     // header bytes read
        {ReceivePhase::BodyPending, 12, 0, true, true},        // header checked
        {ReceivePhase::BodyPending, 25, 0, false, false},      // body read
        {ReceivePhase::DispatchPending, 25, 0, false, false},  // data checksum checked
        {ReceivePhase::AfterDispatch, 0, 1, false, false},     // dispatched
        {ReceivePhase::HeaderPending, 0, 1, true, false},      // back at the next header
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(receiver.ReceiveFrameStep(), StepResult::kContinue);
        EXPECT_EQ(receiver.receive_state(), steps[i].state);
        EXPECT_EQ(receiver.received_count(), steps[i].received);
        EXPECT_EQ(sink.calls.size(), steps[i].dispatched);
        EXPECT_EQ(receiver.NeedsBytes(), steps[i].next_needs_bytes);
        EXPECT_EQ(receiver.FrameIncomplete(), steps[i].incomplete);
    }
    EXPECT_EQ(receiver.expected_length(), 25);
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_TRUE(sink.calls[0].from_main_slot);
    EXPECT_EQ(sink.calls[0].peer, &peer);
    EXPECT_EQ(sink.calls[0].code, 9u);
    EXPECT_EQ(sink.calls[0].payload, Payload(5));
    EXPECT_EQ(console.Captured(), "");
}

// A request whose client has already closed the connection can reach nobody and may be long
// stale: it is dropped and the slot closes, while the same bytes from a client still there
// are carried out.
TEST_F(FrameReceiverTest, RequestOfAClientThatHasClosedIsDroppedNotDispatched) {
    source.Add(EncodeRequest(10, Payload(4)));
    source.peer_closed = true;
    EXPECT_TRUE(StepUntilIdle());
    EXPECT_TRUE(sink.calls.empty());
    EXPECT_EQ(console.Captured(), "Request 10 dropped: the client has closed the connection\n");
    EXPECT_EQ(receiver.received_count(), 0);

    receiver.StartConnection();
    source.peer_closed = false;
    source.Add(EncodeRequest(10, Payload(4)));
    EXPECT_FALSE(StepUntilIdle());
    ASSERT_EQ(sink.calls.size(), 1u);
    EXPECT_EQ(sink.calls[0].code, 10u);
}

TEST_F(FrameReceiverTest, NothingWaitingChangesNothing) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.ReceiveFrameStep(), StepResult::kContinue);
    EXPECT_EQ(receiver.receive_state(), ReceivePhase::HeaderPending);
    EXPECT_EQ(receiver.received_count(), 0);
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(FrameReceiverTest, GoodFramesAreDispatchedHoweverTheyArrive) {
    const auto reserved_set = EditedHeader(EncodeRequest(4, Payload(3)), [](uint8_t* h) {
        h[4] = 0xAB;
        h[5] = 0xCD;
    });
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> frames;
        enum { kWhole, kOneBytePerChunk, kAllInOneChunk } delivery;
    };
    const Case cases[] = {
        // An empty request carries the sum of its code bytes as data checksum.
        {"empty payload", {EncodeRequest(0x01020304, {})}, Case::kWhole},
        {"reserved bytes covered by the header checksum", {reserved_set}, Case::kWhole},
        {"one byte per segment", {EncodeRequest(6, Payload(300))}, Case::kOneBytePerChunk},
        {"two frames in one segment",
         {EncodeRequest(11, Payload(2)), EncodeRequest(0x8001, {})},
         Case::kAllInOneChunk},
        {"largest frame the buffer holds",
         {EncodeRequest(18, Payload(kMaxPayloadBytes))},
         Case::kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.calls.clear();
        std::vector<uint8_t> joined;
        for (const auto& frame : c.frames) {
            if (c.delivery == Case::kWhole) source.Add(frame);
            if (c.delivery == Case::kOneBytePerChunk) source.AddOneBytePerChunk(frame);
            joined.insert(joined.end(), frame.begin(), frame.end());
        }
        if (c.delivery == Case::kAllInOneChunk) source.Add(joined);

        EXPECT_FALSE(StepUntilIdle());
        ASSERT_EQ(sink.calls.size(), c.frames.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            const FrameHeader header = DecodeHeader(c.frames[i].data());
            EXPECT_EQ(sink.calls[i].code, header.code);
            EXPECT_EQ(
                sink.calls[i].payload,
                std::vector<uint8_t>(c.frames[i].begin() + kFrameHeaderBytes, c.frames[i].end()));
        }
        EXPECT_EQ(console.Captured(), "");
    }
}

TEST_F(FrameReceiverTest, BadFramesCloseTheSlotWithoutDispatch) {
    const auto good = EncodeRequest(5, Payload(8));
    const FrameHeader good_header = DecodeHeader(good.data());

    auto bad_marker = good;
    bad_marker[2] = 0x34;
    auto bad_header_sum = good;
    bad_header_sum[10] ^= 0x01;
    auto bad_data = good;
    bad_data[kFrameHeaderBytes + 3] ^= 0x40;
    // An empty request with the reply rule's checksum 0 instead of the code bytes' sum.
    auto empty_with_zero_sum = EncodeRequest(10, {});
    StoreLe32(empty_with_zero_sum.data() + 16, 0);
    const auto too_short = EditedHeader(good, [](uint8_t* h) { StoreLe32(h + 6, 19); });
    const auto too_long = EditedHeader(good, [](uint8_t* h) { StoreLe32(h + 6, 256001); });

    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        std::string text;
        ReceivePhase state_after;
        size_t left_unread;  // bytes of the frame the receiver must not have taken
    };
    const Case cases[] = {
        {"bad marker", bad_marker, "Identification error\n", ReceivePhase::HeaderPending,
         good.size() - 12},
        {"bad header checksum", bad_header_sum,
         HeaderSumText(static_cast<uint16_t>(good_header.header_checksum ^ 0x01),
                       good_header.header_checksum),
         ReceivePhase::BodyPending, good.size() - 12},
        {"bad data checksum", bad_data,
         DataSumText(good_header.data_checksum,
                     DataChecksum(bad_data.data(),
                                  std::span<const uint8_t>(bad_data).subspan(kFrameHeaderBytes))),
         ReceivePhase::DispatchPending, 0},
        {"empty payload with checksum 0", empty_with_zero_sum,
         "Data checksum error: recv: 00000000  calc: 0000000A\n", ReceivePhase::DispatchPending, 0},
        {"length 19", too_short, "Frame length error: 19\n", ReceivePhase::HeaderPending,
         good.size() - 12},
        {"length 256001", too_long, "Frame length error: 256001\n", ReceivePhase::HeaderPending,
         good.size() - 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource frame_source;
        RecordingSink frame_sink;
        platform::Console frame_console(platform::Console::Mode::kCapture);
        FrameReceiver fresh(frame_console, frame_source, frame_sink, peer, false);
        frame_source.Add(c.frame);
        frame_source.Add(good);  // a good frame behind it must not be reached

        StepResult result = StepResult::kContinue;
        for (int i = 0; i < 10 && result == StepResult::kContinue; ++i)
            result = fresh.ReceiveFrameStep();
        EXPECT_EQ(result, StepResult::kCloseSlot);
        EXPECT_EQ(frame_console.Captured(), c.text);
        EXPECT_TRUE(frame_sink.calls.empty());
        EXPECT_EQ(fresh.received_count(), 0);
        EXPECT_EQ(fresh.receive_state(), c.state_after);
        EXPECT_EQ(frame_source.Pending(), c.left_unread + good.size());
    }
}

TEST_F(FrameReceiverTest, FailedReceivesCloseTheSlot) {
    using platform::ReceiveOutcome;
    const auto frame = EncodeRequest(3, Payload(40));
    struct Case {
        const char* name;
        size_t bytes_first;  // bytes of the frame that arrive before the failure
        ReceiveOutcome outcome;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"peer closed", 0, ReceiveOutcome::kPeerClosed, 0, "ReadBuffer returns:-3\n"},
        {"peer reset in the header", 5, ReceiveOutcome::kReset, 104, "ReadBuffer returns:-3\n"},
        {"aborted in the body", 30, ReceiveOutcome::kAborted, 103, "ReadBuffer returns:-4\n"},
        {"other error", 12, ReceiveOutcome::kError, 5,
         "ERROR ReadBuffer: 5\nReadBuffer returns:-2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSource failing;
        RecordingSink failing_sink;
        platform::Console failing_console(platform::Console::Mode::kCapture);
        FrameReceiver fresh(failing_console, failing, failing_sink, peer, true);
        if (c.bytes_first > 0)
            failing.Add(std::vector<uint8_t>(frame.begin(),
                                             frame.begin() + static_cast<long>(c.bytes_first)));
        failing.AddFailure(c.outcome, c.error);

        StepResult result = StepResult::kContinue;
        for (int i = 0; i < 10 && result == StepResult::kContinue; ++i)
            result = fresh.ReceiveFrameStep();
        EXPECT_EQ(result, StepResult::kCloseSlot);
        EXPECT_EQ(failing_console.Captured(), c.text);
        EXPECT_EQ(fresh.received_count(), 0);
        EXPECT_TRUE(failing_sink.calls.empty());
    }
}

}  // namespace
}  // namespace zum::link
