// The block callback and the frame assembly, driven with synthetic blocks straight into
// OnSampleBlock: the start-up skip, the modes that drop blocks and the suspension, the sync
// marker on and off the step grid, the arming countdown and its code 25, the frames against a
// plain DFT, a measurement of one frame, completion in mid-block with the tail carried, and a
// configuration change at completion.
#include "engine/block_callback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <vector>

#include "engine_state_fixture.h"

namespace zum::engine {
namespace {

using testing::Block;
using testing::EngineRig;
using testing::kBeginSelector;
using testing::kEndSelector;

constexpr int kConfig2 = 2;
constexpr int32_t kN2 = 256;
constexpr int32_t kS2 = 12;
constexpr int32_t kCarried2 = kN2 - kS2;

// The samples a frame of configuration 2 sees during block `current` after block `previous`:
// the previous block's last N - S samples, then the current block.
std::vector<std::complex<float>> TimeSeries(const Block& previous, const Block& current) {
    std::vector<std::complex<float>> samples;
    for (int32_t k = kBlockSamples - kCarried2; k < kBlockSamples; ++k) {
        samples.push_back(previous.At(k));
    }
    for (int32_t k = 0; k < kBlockSamples; ++k) samples.push_back(current.At(k));
    return samples;
}

// Frame `frame` of the measurement, as the detectors' tile row the frame assembly wrote it
// into (the frame must lie in the last tile written), equals the plain computation of the
// frame at block position p, output bin i holding FFT bin BinMap[i].
void ExpectRowIsFrameAt(EngineRig& rig, int32_t frame,
                        const std::vector<std::complex<float>>& series, int32_t p) {
    const ConfigTables& t = rig.engine.Tables(kConfig2);
    const std::vector<double> reference =
        testing::ReferenceMagnitudes(series, static_cast<size_t>(p), t.frame_window);
    const float* stored = t.detectors.TileRow(frame % t.detectors.TileRows());
    const double scale = *std::max_element(reference.begin(), reference.end());
    for (int32_t i = 0; i < t.config.bin_count; ++i) {
        const auto k = static_cast<size_t>(t.bin_map[static_cast<size_t>(i)]);
        ASSERT_NEAR(stored[i], reference[k], 2e-5 * scale)
            << "frame " << frame << " bin " << i << " (frame at " << p << ")";
    }
}

TEST(BlockCallback, AfterAStartFiveBlocksAreDroppedAndTheSixthCommitsAnEmptyChange) {
    EngineRig rig;
    rig.engine.ApplyMeasurementSettings({4, 0, 100, 0});
    rig.engine.Reconfigure(kConfig2);
    rig.engine.SetAcquisitionStopped(false);  // StartupSkipPending 1 and count 5 from start-up
    rig.engine.Assembly().Restart(0, 0);
    Block block = Block::Noise(3);
    block.MarkAt(0);

    for (int k = 0; k < 5; ++k) {
        rig.Feed(block);
        EXPECT_EQ(rig.engine.Assembly().StartupSkipCount(), 4 - k);
    }
    EXPECT_TRUE(rig.driver.calls.empty());
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);

    rig.Feed(block);  // the sixth: begin and end packets, then the measurement restarts
    EXPECT_EQ(rig.driver.PacketSelectors(), (std::vector<uint32_t>{kBeginSelector, kEndSelector}));
    EXPECT_FALSE(rig.engine.Assembly().StartupSkipPending());
    EXPECT_EQ(rig.engine.Assembly().ArmCountdown(), rig.engine.ArmSamples());
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);

    rig.Feed(block);  // the seventh is measured: its marker starts the arming
    EXPECT_EQ(rig.engine.Assembly().ArmCountdown(), rig.engine.ArmSamples() - kBlockSamples);
}

TEST(BlockCallback, OtherModesAndAStoppedAcquisitionDropTheBlockAndLeaveTheTimeBuffer) {
    for (const uint8_t mode : {0, 1, 2, 7, 3}) {
        SCOPED_TRACE(static_cast<int>(mode));
        EngineRig rig;
        rig.MeasureAtOnce(4, kConfig2, 100);
        rig.engine.ApplyMeasurementSettings({mode, 0, 100, 0});
        if (mode == 3) rig.engine.SetAcquisitionStopped(true);  // stopped: copied only
        ConfigTables& t = rig.engine.Tables(kConfig2);
        std::fill_n(t.time_buffer.data(), t.time_buffer.size(), 7.0f);
        Block block = Block::Noise(4);
        block.MarkAt(0);
        rig.Feed(block);

        EXPECT_TRUE(std::all_of(t.time_buffer.data(), t.time_buffer.data() + t.time_buffer.size(),
                                [](float v) { return v == 7.0f; }));
        EXPECT_TRUE(rig.engine.Assembly().AwaitSync());
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
        EXPECT_TRUE(rig.driver.calls.empty());
        EXPECT_EQ(rig.callback.IqBlock()[5], block.iq[5]);  // the copy is made in every case
    }
}

TEST(BlockCallback, ASuspendedModeCarriesTheBlockWithoutFrames) {
    struct Case {
        uint8_t mode;
        uint8_t bits;
        bool suspended;
    };
    const Case cases[] = {
        {3, kSweepDone, true}, {4, kSweepDone, true}, {6, kSweepDone, true},
        {5, kSliceDone, true}, {5, kSweepDone, true}, {3, kSliceDone, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << int{c.mode} << " bits " << int{c.bits});
        EngineRig rig;
        rig.MeasureAtOnce(c.mode, kConfig2, 100);
        rig.engine.Status().Set(c.bits);
        Block block = Block::Noise(5);
        block.MarkAt(0);
        rig.Feed(block);
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), c.suspended ? 0 : 1024);
        // Carried either way.
        EXPECT_EQ(rig.TimeSample(kConfig2, 0), block.At(kBlockSamples - kCarried2));
        EXPECT_EQ(rig.TimeSample(kConfig2, kCarried2 + 100), block.At(100));
    }
}

TEST(BlockCallback, FramesStartAtTheFirstMultipleOfTheStepFromTheSyncMarker) {
    struct Case {
        int32_t marker;
        int32_t frames;  // frames taken in the block
    };
    const Case cases[] = {{0, 1024},  {5, 1023},   {11, 1023}, {12, 1023},
                          {13, 1022}, {6000, 524}, {12277, 0}, {12287, 0}};
    EngineRig rig;
    rig.MeasureAtOnce(4, kConfig2, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        rig.engine.Assembly().Restart(0, 0);
        Block block = Block::Noise(6);
        block.MarkAt(c.marker);
        rig.Feed(block);
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), c.frames);
        EXPECT_FALSE(rig.engine.Assembly().AwaitSync());
    }

    // The frame itself: a marker at 5 gives a first frame at 12, not at 5.
    rig.engine.Assembly().Restart(0, 0);
    const Block previous = Block::Noise(7);
    rig.Feed(previous);  // no marker: only its tail is kept
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
    EXPECT_TRUE(rig.engine.Assembly().AwaitSync());
    EXPECT_EQ(rig.TimeSample(kConfig2, 0), previous.At(kBlockSamples - kCarried2));
    EXPECT_EQ(rig.TimeSample(kConfig2, kCarried2 - 1), previous.At(kBlockSamples - 1));
    Block current = Block::Noise(8);
    current.MarkAt(5);
    rig.Feed(current);
    // The tile keeps the block's last frames: frame r lies at 12 + 12 r.
    const auto series = TimeSeries(previous, current);
    ExpectRowIsFrameAt(rig, 768, series, 12 + 768 * 12);
    ExpectRowIsFrameAt(rig, 1022, series, 12 + 1022 * 12);
}

TEST(BlockCallback, TheArmingCountdownSendsCode25InTheStepThatReachesZero) {
    struct Case {
        int32_t arm;
        int32_t settle;
        int code25_calls;
        int32_t countdown_at_call;
        int32_t frames;
    };
    const Case cases[] = {
        {12, 0, 1, 0, 1023},    // equal to S: in the first step
        {13, 0, 1, -11, 1022},  // one sample more: in the second
        {24, 0, 1, 0, 1022},   {1, 0, 1, -11, 1023},
        {0, 0, 0, 0, 1024},                          // none left (after a FIFO-full recovery)
        {-5, 0, 0, 0, 1024},   {0, 13, 0, 0, 1022},  // settling in whole steps as well
        {12, 12, 1, 0, 1022},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "arm " << c.arm << " settle " << c.settle);
        EngineRig rig;
        rig.MeasureAtOnce(4, kConfig2, 100);
        rig.engine.Assembly().Restart(c.arm, c.settle);
        int32_t countdown_at_call = 0;
        int32_t frames_at_call = -1;
        rig.driver.on_call = [&](int code) {
            if (code != hardware::kExtIoSettlingStart) return;
            countdown_at_call = rig.engine.Assembly().ArmCountdown();
            frames_at_call = rig.engine.Assembly().FramesCollected();
        };
        Block block = Block::Noise(9);
        block.MarkAt(0);
        rig.Feed(block);
        EXPECT_EQ(rig.driver.Count(hardware::kExtIoSettlingStart), c.code25_calls);
        if (c.code25_calls > 0) {
            EXPECT_EQ(countdown_at_call, c.countdown_at_call);
            EXPECT_EQ(frames_at_call, 0);
        }
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), c.frames);
        rig.Feed(Block::Noise(10));  // the countdown is spent: no second code 25
        EXPECT_EQ(rig.driver.Count(hardware::kExtIoSettlingStart), c.code25_calls);
    }
}

TEST(BlockCallback, AMeasurementOfOneFrameCompletesAtTheFirstFrameAndIgnoresTheRest) {
    EngineRig rig;
    rig.MeasureAtOnce(4, kConfig2, 0);
    ASSERT_EQ(rig.engine.FramesPerMeasurement(), 1);
    const Block previous = Block::Noise(11);
    rig.Feed(previous);
    Block block = Block::Noise(12);
    block.MarkAt(0).MarkAt(600);
    rig.Feed(block);
    EXPECT_EQ(rig.completion.count, 1);
    EXPECT_EQ(rig.driver.Count(hardware::kExtIoStatus), 1);
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
    EXPECT_TRUE(rig.engine.Assembly().AwaitSync());  // the marker at 600 was never looked at
    ExpectRowIsFrameAt(rig, 0, TimeSeries(previous, block), 0);

    Block next = Block::Noise(13);
    next.MarkAt(24);
    rig.Feed(next);
    EXPECT_EQ(rig.completion.count, 2);
}

TEST(BlockCallback, CompletionInMidBlockStillCarriesTheBlocksTail) {
    EngineRig rig;
    rig.MeasureAtOnce(4, kConfig2, 1);  // 512 frames: complete at p = 511 x 12 = 6132
    ASSERT_EQ(rig.engine.FramesPerMeasurement(), 512);
    const Block previous = Block::Noise(14);
    rig.Feed(previous);
    Block block = Block::Noise(15);
    block.MarkAt(0).MarkAt(7000);
    rig.Feed(block);

    EXPECT_EQ(rig.completion.count, 1);
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
    EXPECT_TRUE(rig.engine.Assembly().AwaitSync());  // the marker at 7000 lies in the ignored rest
    const auto series = TimeSeries(previous, block);
    ExpectRowIsFrameAt(rig, 256, series, 3072);
    ExpectRowIsFrameAt(rig, 511, series, 6132);
    for (int32_t k = 0; k < kCarried2; ++k) {
        ASSERT_EQ(rig.TimeSample(kConfig2, k), block.At(kBlockSamples - kCarried2 + k)) << k;
    }
}

TEST(BlockCallback, ATailAfterAConfigurationChangeGoesToTheNewConfiguration) {
    EngineRig rig;
    rig.MeasureAtOnce(4, kConfig2, 1);
    // The completion step moves the sweep into configuration 1, as a tuning would.
    rig.completion.step = [&rig] { rig.engine.Reconfigure(1); };
    const Block previous = Block::Noise(16);
    rig.Feed(previous);
    Block block = Block::Noise(17);
    block.MarkAt(0);
    rig.Feed(block);

    ASSERT_EQ(rig.completion.count, 1);
    EXPECT_EQ(rig.engine.FftConfig(), 1);
    constexpr int32_t kCarried1 = 2048 - 128;
    for (int32_t k = 0; k < kCarried1; ++k) {
        ASSERT_EQ(rig.TimeSample(1, k), block.At(kBlockSamples - kCarried1 + k)) << k;
    }
    // Configuration 2's buffer keeps the tail it had before this block.
    EXPECT_EQ(rig.TimeSample(kConfig2, 0), previous.At(kBlockSamples - kCarried2));
    EXPECT_EQ(rig.TimeSample(kConfig2, kCarried2 - 1), previous.At(kBlockSamples - 1));
}

TEST(BlockCallback, EachMeasuringModeReachesItsOwnCompletionStep) {
    const std::pair<uint8_t, int> cases[] = {{3, 3}, {4, 3}, {5, 5}, {6, 6}};
    for (const auto& [mode, kind] : cases) {
        EngineRig rig;
        rig.MeasureAtOnce(mode, kConfig2, 0);
        Block block = Block::Noise(18);
        block.MarkAt(0);
        rig.Feed(block);
        EXPECT_EQ(rig.completion.kinds, (std::vector<int>{kind})) << "mode " << int{mode};
    }
}

}  // namespace
}  // namespace zum::engine
