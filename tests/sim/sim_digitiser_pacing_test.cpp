// The paced digitiser on the wall clock, here a manual clock the test moves: blocks begin
// every block duration whatever the consumer does, a consumer that stalls gets the blocks
// digitised meanwhile back to back with the settings they began with, the block duration
// follows the rate in force at its begin, and a consumer more than the FIFO depth behind loses
// the oldest blocks. Each step waits for the block thread to sleep on the clock, so nothing
// here depends on the machine's speed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/clock.h"
#include "sim/digitiser_rig.h"

namespace zum::sim {
namespace {

using namespace rig;
using namespace std::chrono_literals;
using platform::ManualClock;

// A gate the callback of one block waits at until the test opens it.
class Gate {
  public:
    void WaitInside() {
        std::unique_lock lock(mutex_);
        inside_ = true;
        changed_.notify_all();
        EXPECT_TRUE(changed_.wait_for(lock, kWait, [this] { return open_; }));
    }
    bool WaitUntilInside() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kWait, [this] { return inside_; });
    }
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inside_ = false;
    bool open_ = false;
};

// A paced rig on a manual clock; times are milliseconds after StartHW.
struct PacedRig {
    explicit PacedRig(SceneDescription scene,
                      uint64_t fifo_depth_samples = kDefaultFifoDepthSamples)
        : rig(std::move(scene),
              {.paced = true, .fifo_depth_samples = fifo_depth_samples, .clock = &clock}) {}
    ~PacedRig() { gate.Open(); }  // never leave the block thread stuck in a callback

    void Start() {
        start = clock.Now();
        ASSERT_EQ(rig.digitiser.StartHW(0), static_cast<int>(kBlock));
    }
    platform::Clock::TimePoint At(double ms) const {
        return start + std::chrono::nanoseconds(std::llround(ms * 1e6));
    }
    void AdvanceTo(double ms) { clock.AdvanceTo(At(ms)); }
    // The block thread sleeps until `ms`: it has handed over everything due before then.
    bool SleepsUntil(double ms) const { return clock.WaitForWaiter(At(ms), kWait); }

    ManualClock clock;
    Rig rig;
    Gate gate;
    platform::Clock::TimePoint start;
};

// Phase of the tone at `baseband_hz` at the block's first sample.
double PhaseAtStart(const std::vector<Complex>& z, double baseband_hz) {
    Complex sum = 0.0;
    for (size_t n = 0; n < z.size(); ++n)
        sum += z[n] * std::polar(1.0, -2.0 * std::numbers::pi * baseband_hz * n / kHighRate);
    return std::arg(sum);
}
double Wrapped(double radians) {
    return std::remainder(radians, 2.0 * std::numbers::pi);
}

TEST(SimDigitiserPacing, AStallCostsStreamAndReturnsTheBlocksDigitisedMeanwhile) {
    // Block 0's callback stalls until `release_ms` and retunes from inside it, as the engine's
    // completion does. The blocks that began before the retune come back to back with the old
    // tuning and no marker; the first block that begins after it has both.
    struct Case {
        const char* label;
        double release_ms;
        bool new_clock;  // retune by the ADC clock (sampling index), else by the NCO word
        size_t first_new_block;
    };
    const Case cases[] = {
        {"NCO word, released inside block 4", 9.0, false, 5},
        {"ADC clock, released as block 5 begins", 10.0, true, 6},
        {"NCO word, released inside block 5", 11.0, false, 6},
    };
    const double tone_hz = 12.2e6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PacedRig paced(WithTone(tone_hz, 60.0, false));
        Rig& rig = paced.rig;
        rig.capture.KeepSamples();
        rig.TuneHf(12.0e6);
        rig.capture.OnBlock([&](size_t index) {
            if (index != 0) return;
            paced.gate.WaitInside();
            if (c.new_clock)
                rig.Send(SampleRatePacket(1));  // the word stays that of 12 MHz on clock 0
            else
                rig.Send(NcoPacket(NcoWord(12.1e6, 122.88e6)));
            rig.Send(Begin());
            rig.Send(End());
        });
        const double old_offset_hz = tone_hz - 12.0e6;
        const double new_offset_hz =
            c.new_clock ? tone_hz - 12.0e6 * 110.592 / 122.88 : tone_hz - 12.1e6;

        paced.Start();
        ASSERT_TRUE(paced.SleepsUntil(2.0));
        paced.AdvanceTo(2.0);
        ASSERT_TRUE(paced.gate.WaitUntilInside());
        paced.AdvanceTo(c.release_ms);
        paced.gate.Open();
        // Every block complete by the release is handed over at once.
        const double next_end_ms = 2.0 * (std::floor(c.release_ms / 2.0) + 1.0);
        ASSERT_TRUE(paced.SleepsUntil(next_end_ms));
        EXPECT_EQ(rig.capture.Blocks(), static_cast<size_t>(next_end_ms / 2.0) - 1);
        for (double end_ms = next_end_ms; end_ms <= 2.0 * (c.first_new_block + 1); end_ms += 2.0) {
            paced.AdvanceTo(end_ms);
            ASSERT_TRUE(paced.SleepsUntil(end_ms + 2.0));
        }

        const auto markers = rig.capture.MarkerPositions();
        ASSERT_EQ(markers.size(), c.first_new_block + 1);
        for (size_t b = 1; b <= c.first_new_block; ++b) {
            SCOPED_TRACE(b);
            const std::vector<Complex> z = rig.capture.Samples(b);
            const bool is_new = b == c.first_new_block;
            EXPECT_EQ(markers[b], is_new ? std::vector<size_t>{0} : std::vector<size_t>{});
            const double old_amplitude = AmplitudeAt(z, old_offset_hz);
            const double new_amplitude = AmplitudeAt(z, new_offset_hz);
            EXPECT_GT(is_new ? new_amplitude : old_amplitude,
                      100.0 * (is_new ? old_amplitude : new_amplitude));
        }
    }
}

TEST(SimDigitiserPacing, BlockDurationFollowsTheRateInForceWhenTheBlockBegan) {
    PacedRig paced({});
    Rig& rig = paced.rig;
    rig.TuneHf(12.0e6);
    paced.Start();
    ASSERT_TRUE(paced.SleepsUntil(2.0));
    paced.AdvanceTo(1.0);
    rig.Send(Begin(0x09));  // the low rate, received while block 0 is digitised
    ASSERT_TRUE(paced.SleepsUntil(2.0));
    paced.AdvanceTo(2.0);
    ASSERT_TRUE(paced.SleepsUntil(66.0));  // block 1: 12288 samples at 192 kS/s
    EXPECT_EQ(rig.capture.Blocks(), 1u);
    paced.AdvanceTo(30.0);
    rig.Send(Begin(0x01));  // back to the high rate while block 1 is digitised
    paced.AdvanceTo(66.0);
    ASSERT_TRUE(paced.SleepsUntil(68.0));
    EXPECT_EQ(rig.capture.Blocks(), 2u);
}

TEST(SimDigitiserPacing, AConsumerBeyondTheFifoDepthLosesTheOldestBlocks) {
    // A FIFO of four blocks and a callback that holds block 0 until 21 ms: blocks 1 to 9 are
    // complete and block 10 half digitised. Only the newest four blocks' worth fits, so blocks
    // 1 to 6 are lost and blocks 7, 8 and 9 follow, each at its own place in the stream.
    const double tone_hz = 12.2001e6;  // 0.2 of a cycle further at each block's start
    PacedRig paced(WithTone(tone_hz, 60.0, false), 4 * kBlock);
    Rig& rig = paced.rig;
    rig.capture.KeepSamples();
    rig.TuneHf(12.0e6);
    rig.capture.OnBlock([&](size_t index) {
        if (index == 0) paced.gate.WaitInside();
    });
    paced.Start();
    ASSERT_TRUE(paced.SleepsUntil(2.0));
    paced.AdvanceTo(2.0);
    ASSERT_TRUE(paced.gate.WaitUntilInside());
    paced.AdvanceTo(21.0);
    paced.gate.Open();
    ASSERT_TRUE(paced.SleepsUntil(22.0));

    EXPECT_EQ(rig.digitiser.BlocksLost(), 6u);
    const std::vector<int> statuses = rig.capture.Statuses();
    ASSERT_EQ(statuses.size(), 4u);
    EXPECT_EQ(statuses[0] & kStatusFifoFull, 0);
    EXPECT_NE(statuses[1] & kStatusFifoFull, 0);
    const double baseband_hz = tone_hz - 12.0e6;
    const double phase0 = PhaseAtStart(rig.capture.Samples(0), baseband_hz);
    for (size_t delivered = 1; delivered < 4; ++delivered) {
        const double begin_s = 2.0e-3 * static_cast<double>(delivered + 6);
        const double expected = 2.0 * std::numbers::pi * baseband_hz * begin_s;
        EXPECT_NEAR(
            Wrapped(PhaseAtStart(rig.capture.Samples(delivered), baseband_hz) - phase0 - expected),
            0.0, 0.05)
            << delivered;
    }
    EXPECT_NE(rig.ReadStatus() & kStatusFifoFull, 0u);
    EXPECT_EQ(rig.ReadStatus() & kStatusFifoFull, 0u);  // read once, cleared
}

}  // namespace
}  // namespace zum::sim
