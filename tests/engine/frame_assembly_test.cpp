// The frame assembly's countdowns through their named operations: the start-up skip (with the
// hold a start command puts on it until its tuning), and what each measurement event resets.
#include "engine/frame_assembly.h"

#include <gtest/gtest.h>

#include <vector>

namespace zum::engine {
namespace {

using Step = FrameAssembly::SkipStep;

// The steps of the next `blocks` blocks.
std::vector<Step> Steps(FrameAssembly& assembly, int blocks) {
    std::vector<Step> steps;
    for (int k = 0; k < blocks; ++k) steps.push_back(assembly.StepStartupSkip());
    return steps;
}

TEST(FrameAssembly, AStartDropsFiveBlocksAndTheSixthResynchronises) {
    FrameAssembly assembly;
    assembly.StartupSkip();
    EXPECT_EQ(Steps(assembly, 7),
              (std::vector<Step>{Step::kDropped, Step::kDropped, Step::kDropped, Step::kDropped,
                                 Step::kDropped, Step::kResynchronise, Step::kNone}));
}

TEST(FrameAssembly, TheHoldOfAStartCountsTheBlocksHeldAmongTheFive) {
    struct Case {
        int held;           // blocks that arrived between StartHW and the tuning
        int dropped_after;  // blocks still dropped after the release
    };
    const Case cases[] = {{0, 5}, {3, 2}, {5, 0}, {9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        FrameAssembly assembly;
        assembly.HoldStartupSkip();
        for (int k = 0; k < c.held; ++k) EXPECT_EQ(assembly.StepStartupSkip(), Step::kDropped);
        assembly.ReleaseStartupSkip();
        std::vector<Step> expected(static_cast<size_t>(c.dropped_after), Step::kDropped);
        expected.push_back(Step::kResynchronise);
        EXPECT_EQ(Steps(assembly, c.dropped_after + 1), expected);
        // A release with no skip pending changes nothing.
        assembly.ReleaseStartupSkip();
        EXPECT_EQ(assembly.StepStartupSkip(), Step::kNone);
    }
}

TEST(FrameAssembly, EachMeasurementEventResetsWhatItOwns) {
    FrameAssembly assembly;
    const uint8_t markers[24] = {0, 0, 1};
    const auto measuring = [&] {
        assembly.Restart(24, 12);
        int settling_starts = 0;
        // A block of 24: the marker at 2 moves to 12, one step of arming uses the rest. The
        // next block: the last step of arming (the settling starts) and one of settling use it
        // up too; the first frame is due at the start of the block after.
        EXPECT_EQ(assembly.ScanToFrame(0, markers, 24, 12, [&] { ++settling_starts; }), 24);
        EXPECT_EQ(settling_starts, 0);
        EXPECT_EQ(assembly.ScanToFrame(0, markers, 24, 12, [&] { ++settling_starts; }), 24);
        EXPECT_EQ(assembly.ArmCountdown(), 0);
        EXPECT_EQ(assembly.SettleSkip(), 0);
        EXPECT_EQ(settling_starts, 1);
        EXPECT_FALSE(assembly.FramesTaken(3, 10));
    };

    measuring();
    assembly.ResynchroniseAfterFifoFull(30);
    EXPECT_TRUE(assembly.AwaitSync());
    EXPECT_EQ(assembly.SettleSkip(), 30);
    EXPECT_EQ(assembly.ArmCountdown(), 0);  // not reloaded: no second settling start
    EXPECT_EQ(assembly.FramesCollected(), 0);

    measuring();
    assembly.RepeatMeasurement();
    EXPECT_FALSE(assembly.AwaitSync());
    EXPECT_EQ(assembly.FramesCollected(), 0);

    measuring();
    EXPECT_TRUE(assembly.FramesTaken(7, 10));  // the tenth frame completes it
    assembly.Completed();
    EXPECT_TRUE(assembly.AwaitSync());
    EXPECT_EQ(assembly.FramesCollected(), 0);

    measuring();
    assembly.Reconfigured();
    EXPECT_EQ(assembly.FramesCollected(), 0);
}

}  // namespace
}  // namespace zum::engine
