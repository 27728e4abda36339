// ResultRing: records in and out in order, a ring holding exactly 524 288 bytes, the overflow
// that keeps records whole, a copy across the wrap, bounded takes of whole records, and
// RingBusy keeping a half-written record from the reader.
#include "engine/result_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/sleeper.h"

namespace zum::engine {
namespace {

using platform::Console;

struct RingRig {
    Console console{Console::Mode::kCapture};
    platform::InstantSleeper sleeper;
    MeasStatus status;
    ResultRing ring{console, sleeper, status};

    void Append(size_t count, uint8_t first = 0) {
        auto record = ring.BeginRecord();
        for (size_t i = 0; i < count; ++i) record.AppendRecordByte(static_cast<uint8_t>(first + i));
    }
    std::vector<uint8_t> TakeAll() {
        std::vector<uint8_t> out(ResultRing::kCapacityBytes + 16);
        out.resize(ring.TakeRingContents(out));
        return out;
    }
};

TEST(ResultRing, RecordsComeOutOldestFirstWithLittleEndianFields) {
    RingRig rig;
    EXPECT_TRUE(rig.TakeAll().empty());
    {
        auto record = rig.ring.BeginRecord();
        record.AppendI32(-2);
        record.AppendF32(1.0f);
        record.AppendU32(0x01020304u);
    }
    rig.Append(2, 0xA0);
    const std::vector<uint8_t> expected = {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80,
                                           0x3F, 0x04, 0x03, 0x02, 0x01, 0xA0, 0xA1};
    EXPECT_EQ(rig.TakeAll(), expected);
    EXPECT_TRUE(rig.TakeAll().empty());
    EXPECT_FALSE(rig.status.Test(kRingOverflow));
}

TEST(ResultRing, HoldsExactly524288BytesAndARecordWithoutRoomDiscardsTheUnreadRecords) {
    RingRig rig;
    rig.Append(ResultRing::kCapacityBytes);
    EXPECT_EQ(rig.ring.UnreadBytes(), 524288u);
    EXPECT_FALSE(rig.status.Test(kRingOverflow));
    EXPECT_EQ(rig.console.Count("BUFFER OVERFLOOW\n"), 0u);

    // The next record finds no room: the unread record goes, the new one is kept whole.
    rig.Append(3, 0x55);
    EXPECT_TRUE(rig.status.Test(kRingOverflow));
    EXPECT_EQ(rig.console.Captured(), "BUFFER OVERFLOOW\n");
    EXPECT_EQ(rig.TakeAll(), (std::vector<uint8_t>{0x55, 0x56, 0x57}));
}

TEST(ResultRing, ARecordThatOverflowsHalfWayIsStillStoredFromItsFirstByte) {
    RingRig rig;
    // Three records of 200 000 bytes: the third runs out of room in its middle.
    rig.Append(200000, 1);
    rig.Append(200000, 2);
    rig.Append(200000, 3);
    EXPECT_TRUE(rig.status.Test(kRingOverflow));
    EXPECT_EQ(rig.console.Count("BUFFER OVERFLOOW\n"), 1u);
    const std::vector<uint8_t> taken = rig.TakeAll();
    ASSERT_EQ(taken.size(), 200000u);
    for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(taken[i], static_cast<uint8_t>(3 + i)) << i;

    // A record larger than the whole ring cannot be kept: nothing of it is stored.
    rig.Append(ResultRing::kCapacityBytes + 1, 0);
    EXPECT_EQ(rig.ring.UnreadBytes(), 0u);
    rig.Append(2, 0x40);
    EXPECT_EQ(rig.TakeAll(), (std::vector<uint8_t>{0x40, 0x41}));
}

TEST(ResultRing, CopiesAcrossTheWrapInRingOrder) {
    RingRig rig;
    // Move both positions close to the last cell.
    rig.Append(ResultRing::kCapacityBytes - 100);
    ASSERT_EQ(rig.TakeAll().size(), ResultRing::kCapacityBytes - 100);

    std::vector<uint8_t> pattern(1000);
    std::iota(pattern.begin(), pattern.end(), uint8_t{7});
    {
        auto record = rig.ring.BeginRecord();
        for (const uint8_t b : pattern) record.AppendRecordByte(b);
    }
    EXPECT_EQ(rig.TakeAll(), pattern);

    // A copy bounded by its buffer takes the oldest whole records that fit and leaves the
    // rest unread; a record larger than the buffer waits for a larger one.
    rig.Append(4, 0x30);
    rig.Append(6, 0x34);
    std::vector<uint8_t> first(8);
    ASSERT_EQ(rig.ring.TakeRingContents(first), 4u);
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 4),
              (std::vector<uint8_t>{0x30, 0x31, 0x32, 0x33}));
    std::vector<uint8_t> small(5);
    EXPECT_EQ(rig.ring.TakeRingContents(small), 0u);
    EXPECT_EQ(rig.TakeAll(), (std::vector<uint8_t>{0x34, 0x35, 0x36, 0x37, 0x38, 0x39}));
}

TEST(ResultRing, EmptyDiscardsTheUnreadBytes) {
    RingRig rig;
    rig.Append(50);
    rig.ring.Empty();
    EXPECT_EQ(rig.ring.UnreadBytes(), 0u);
    rig.Append(1, 9);
    EXPECT_EQ(rig.TakeAll(), (std::vector<uint8_t>{9}));
}

// A sleeper that tells the test when a waiter has yielded with a zero-length sleep.
class YieldSignal final : public platform::Sleeper {
  public:
    void SleepMs(uint32_t duration_ms) override {
        if (duration_ms == 0 && zero_sleeps.fetch_add(1) == 0) yielded.set_value();
        std::this_thread::yield();
    }
    std::atomic<int> zero_sleeps{0};
    std::promise<void> yielded;
};

TEST(ResultRing, TheReaderWaitsForAWholeRecord) {
    Console console(Console::Mode::kCapture);
    YieldSignal sleeper;
    MeasStatus status;
    ResultRing ring(console, sleeper, status);
    std::future<void> reader_yielded = sleeper.yielded.get_future();

    std::vector<uint8_t> taken;
    std::thread reader;
    {
        auto record = ring.BeginRecord();
        record.AppendU32(0x11111111u);
        reader = std::thread([&] {
            std::vector<uint8_t> out(64);
            out.resize(ring.TakeRingContents(out));
            taken = out;
        });
        // The reader cannot take the ring while the record is open: it yields until it is.
        reader_yielded.wait();
        record.AppendU32(0x22222222u);
    }
    reader.join();
    EXPECT_EQ(taken, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22}));
    EXPECT_GE(sleeper.zero_sleeps.load(), 1);
}

TEST(MeasStatus, BitsSetAndClearedIndependentlyAndTheReadAndClearIsOneStep) {
    MeasStatus status;
    status.Set(kSweepDone | kMaxAttenuation);
    status.SetFrontEndSenseBit(true);
    EXPECT_EQ(status.Load(), kSweepDone | kMaxAttenuation | kFrontEndSenseBit);
    EXPECT_EQ(status.LoadAndClear(kMaxAttenuation),
              kSweepDone | kMaxAttenuation | kFrontEndSenseBit);
    EXPECT_EQ(status.Load(), kSweepDone | kFrontEndSenseBit);
    status.SetFrontEndSenseBit(false);
    status.Clear(kSweepDone);
    EXPECT_EQ(status.Load(), 0);
}

}  // namespace
}  // namespace zum::engine
