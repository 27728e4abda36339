// The hardware status check at the end of a measurement: FIFO-full recovery (also with both
// bits set), over-range stepping up the attenuation ladder to its end, an attenuation outside
// the ladder, the calibration sweep ignoring over-range, and status calls that fail or return
// another length.
#include "engine/hardware_status.h"

#include <gtest/gtest.h>

#include <string>

#include "engine_state_fixture.h"

namespace zum::engine {
namespace {

using testing::Block;
using testing::EngineRig;
using testing::kBeginSelector;
using testing::kEndSelector;
using StatusAnswer = testing::RecordingDigitiser::StatusAnswer;

constexpr int kConfig2 = 2;
constexpr uint32_t kFilterSelector = 0x040080;

// A rig measuring one frame per measurement, so each marked block completes one.
struct StatusRig : EngineRig {
    explicit StatusRig(uint8_t mode) {
        params.LevelOffset = 110.0f;
        engine.InitEngineState();
        MeasureAtOnce(mode, kConfig2, 0);
        driver.calls.clear();
    }
    // One measurement whose status call is answered with `answer`.
    void Complete(StatusAnswer answer) {
        driver.status_answers.push_back(answer);
        Block block = Block::Noise(21);
        block.MarkAt(0);
        Feed(block);
    }
};

TEST(HardwareStatus, FifoFullResynchronisesAndMeasuresAgainWhateverBitOneSays) {
    for (const uint32_t word : {kStatusFifoFull, kStatusFifoFull | kStatusOverRange}) {
        SCOPED_TRACE(word);
        StatusRig rig(4);
        rig.engine.Assembly().Restart(-7, 0);  // -7: what is left after arming
        rig.Complete({true, 4, word});

        EXPECT_EQ(rig.console.Captured(),
                  "FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\nMeasure Recalculated\n");
        EXPECT_EQ(rig.engine.FifoFullCnt.load(), 1u);
        EXPECT_EQ(rig.completion.count, 0);
        // Begin packet, 100 ms, end packet; no attenuation step.
        EXPECT_EQ(rig.driver.PacketSelectors(),
                  (std::vector<uint32_t>{kBeginSelector, kEndSelector}));
        EXPECT_EQ(rig.sleeper.TotalRequestedMs(), 100u);
        EXPECT_EQ(rig.preselector.AppliedAttenuation(), 0);
        // A fresh sync and settling, but no new arming.
        EXPECT_TRUE(rig.engine.Assembly().AwaitSync());
        EXPECT_EQ(rig.engine.Assembly().SettleSkip(), rig.engine.SettleSamples());
        EXPECT_EQ(rig.engine.Assembly().ArmCountdown(), -7);
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
        EXPECT_EQ(rig.engine.PeakLin[0], static_cast<float>(rig.engine.InitLevel()));
    }
}

TEST(HardwareStatus, OverRangeStepsUpTheLadderThenRecordsTheMeasurementFlagged) {
    StatusRig rig(3);
    rig.preselector.SetRequestedAttenuation(-10);
    rig.preselector.SetAppliedAttenuation(-10);
    std::string expected;
    for (const int32_t next : {0, 10, 20, 30}) {
        SCOPED_TRACE(next);
        rig.driver.calls.clear();
        rig.engine.Assembly().Restart(0, 0);
        rig.Complete({true, 4, kStatusOverRange});
        expected += "OVER-RANGE DETECTED!!!!!!!!!!!!!!!!!!!\n";
        expected +=
            "Measure Recalculated with Attenuation Increased: " + std::to_string(next) + "\n";
        EXPECT_EQ(rig.preselector.AppliedAttenuation(), next);
        EXPECT_EQ(rig.completion.count, 0);
        // The step's commit sends the filter packet and restarts the measurement.
        EXPECT_EQ(rig.driver.PacketSelectors(),
                  (std::vector<uint32_t>{kBeginSelector, kFilterSelector, kEndSelector}));
        EXPECT_EQ(rig.engine.Assembly().ArmCountdown(), rig.engine.ArmSamples());
        EXPECT_FALSE(rig.engine.Status().Test(kMaxAttenuation));
    }
    EXPECT_EQ(rig.console.Captured(), expected);

    rig.console.ClearCaptured();
    rig.driver.calls.clear();
    rig.engine.Assembly().Restart(0, 0);
    rig.Complete({true, 4, kStatusOverRange});
    EXPECT_EQ(rig.console.Captured(),
              "OVER-RANGE DETECTED!!!!!!!!!!!!!!!!!!!\nMAX Attenuation Reached: 30\n");
    EXPECT_TRUE(rig.engine.Status().Test(kMaxAttenuation));
    EXPECT_EQ(rig.completion.count, 1);  // recorded as if clean
    EXPECT_TRUE(rig.driver.PacketSelectors().empty());
}

TEST(HardwareStatus, AnAttenuationOutsideTheLadderBehavesAsTheMaximum) {
    StatusRig rig(6);
    rig.preselector.SetAppliedAttenuation(25);
    rig.Complete({true, 4, kStatusOverRange});
    EXPECT_EQ(rig.console.Captured(),
              "OVER-RANGE DETECTED!!!!!!!!!!!!!!!!!!!\nMAX Attenuation Reached: 25\n");
    EXPECT_EQ(rig.preselector.AppliedAttenuation(), 25);
    EXPECT_TRUE(rig.engine.Status().Test(kMaxAttenuation));
    EXPECT_EQ(rig.completion.count, 1);
}

TEST(HardwareStatus, CleanWrongLengthFailedAndCalibrationOverRangeStatusesPassTheMeasurement) {
    struct Case {
        const char* what;
        uint8_t mode;
        StatusAnswer answer;
    };
    const Case cases[] = {
        {"clean", 4, {true, 4, 0}},
        {"two bytes", 4, {true, 2, kStatusFifoFull | kStatusOverRange}},
        {"eight bytes", 3, {true, 8, kStatusFifoFull}},
        {"failed call", 4, {false, 4, kStatusFifoFull}},
        {"over-range in a calibration sweep", 5, {true, 4, kStatusOverRange}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusRig rig(c.mode);
        rig.Complete(c.answer);
        EXPECT_EQ(rig.completion.count, 1);
        EXPECT_EQ(rig.console.Captured(), "");
        EXPECT_EQ(rig.engine.FifoFullCnt.load(), 0u);
        EXPECT_EQ(rig.preselector.AppliedAttenuation(), 0);
        EXPECT_FALSE(rig.engine.Status().Test(kMaxAttenuation));
    }
}

}  // namespace
}  // namespace zum::engine
