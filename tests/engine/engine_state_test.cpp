// The engine state: initialisation, the reconfiguration of each analysis configuration and
// its refusal when memory runs out, the measurement restart, the working calibration table
// and the level conversion with its source-bin shifts.
#include "engine/engine_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "engine_state_fixture.h"
#include "store/cal_bands.h"

namespace zum::engine {
namespace {

using testing::Block;
using testing::EngineRig;
using testing::LimitedAllocator;

TEST(EngineState, InitialisationLeavesTheEngineStoppedWithNoConfiguration) {
    EngineRig rig;
    rig.params.LevelOffset = 110.0f;
    rig.engine.Status().Set(kRingOverflow | kSweepDone);
    {
        auto record = rig.engine.Ring().BeginRecord();
        record.AppendU32(1);
    }
    rig.engine.InitEngineState();

    EXPECT_DOUBLE_EQ(rig.engine.InitLevel(), std::pow(10.0, -140.0 / 20.0));
    EXPECT_TRUE(rig.engine.AcquisitionStopped());
    EXPECT_TRUE(rig.engine.Assembly().StartupSkipPending());
    EXPECT_EQ(rig.engine.Assembly().StartupSkipCount(), 5);
    EXPECT_EQ(rig.engine.FftConfig(), -1);
    EXPECT_EQ(rig.engine.CurrentBandIndex(), -1);
    EXPECT_FALSE(rig.engine.MeasurementReady());
    // From the high rate, which start-up leaves in force.
    EXPECT_EQ(rig.engine.ArmSamples(), 184320);
    EXPECT_EQ(rig.engine.SettleSamples(), 30720);
    EXPECT_EQ(rig.engine.Ring().UnreadBytes(), 0u);
    EXPECT_EQ(rig.engine.Status().Load(), kSweepDone);  // only RingOverflow is cleared
    EXPECT_EQ(rig.engine.PeakLin[3008], static_cast<float>(rig.engine.InitLevel()));
    EXPECT_EQ(rig.engine.RmsAvLin[0], static_cast<float>(rig.engine.InitLevel()));
    for (int c = 0; c < kConfigCount; ++c) EXPECT_TRUE(rig.engine.Tables(c).ready) << c;
}

TEST(EngineState, ReconfigureSetsEveryConfigurationForTheMeasurementTimeWithoutResizing) {
    struct Case {
        int config;
        uint16_t meas_time_ms;
        float sample_rate;
        int32_t frames;
        int32_t rms_chunk_len;
        int32_t rms_chunk_count;
        int32_t arm_samples;
        int32_t settle_samples;
    };
    const Case cases[] = {
        {0, 100, testing::kLowRate, 2400, 2400, 1, 5760, 960},
        {1, 100, testing::kHighRate, 4800, 4800, 1, 184320, 30720},
        {2, 100, testing::kHighRate, 51200, 5120, 10, 184320, 30720},
        {2, 15, testing::kHighRate, 7680, 5120, 1, 184320, 30720},
        {1, 0, testing::kHighRate, 1, 4800, 0, 184320, 30720},  // MeasTime 0: one frame
        // The longest a client can ask for: 65.535 s at 512 000 frames/s.
        {2, 65535, testing::kHighRate, 33553922, 5120, 6553, 184320, 30720},
        {0, 65535, testing::kLowRate, 1572840, 2400, 655, 5760, 960},
    };
    EngineRig rig;
    // What a measurement works in is made once per configuration; the measurement time only
    // sets how many frames go through it.
    std::array<size_t, kConfigCount> working_bytes{};
    for (int c = 0; c < kConfigCount; ++c) {
        rig.engine.Reconfigure(c);
        working_bytes[static_cast<size_t>(c)] = rig.engine.MeasurementBufferBytes();
        EXPECT_GT(working_bytes[static_cast<size_t>(c)], 0u);
        EXPECT_LT(working_bytes[static_cast<size_t>(c)], size_t{8} << 20) << c;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "configuration " << c.config << ", " << c.meas_time_ms << " ms");
        rig.engine.ResultCounter = 7;
        rig.engine.Assembly().FrameTaken(100);
        rig.engine.ApplyMeasurementSettings({4, kAllDetectors, c.meas_time_ms, 0});
        rig.engine.Reconfigure(c.config);
        ASSERT_TRUE(rig.engine.MeasurementReady());
        EXPECT_EQ(rig.engine.FftConfig(), c.config);
        EXPECT_EQ(rig.engine.SampleRate(), c.sample_rate);
        EXPECT_EQ(rig.engine.FramesPerMeasurement(), c.frames);
        EXPECT_EQ(rig.engine.RmsChunkLen(), c.rms_chunk_len);
        EXPECT_EQ(rig.engine.RmsChunkCount(), c.rms_chunk_count);
        EXPECT_EQ(rig.engine.ArmSamples(), c.arm_samples);
        EXPECT_EQ(rig.engine.SettleSamples(), c.settle_samples);
        EXPECT_EQ(rig.engine.ResultCounter, 0u);
        EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
        EXPECT_EQ(rig.engine.MeasurementBufferBytes(),
                  working_bytes[static_cast<size_t>(c.config)]);
    }
}

TEST(EngineState, AConfigurationWithoutMemoryIsRefusedUntilItsBuffersAreMade) {
    // No configuration gets its buffers at initialisation.
    LimitedAllocator allocator(0);
    EngineOptions options;
    options.allocator = &allocator;
    EngineRig rig(options);
    EXPECT_GE(rig.console.Count("Not Enough Mem!\n"), 3u);
    rig.engine.SetAcquisitionStopped(false);
    rig.engine.ApplyMeasurementSettings({4, kAllDetectors, 100, 0});
    rig.engine.Reconfigure(2);

    EXPECT_FALSE(rig.engine.MeasurementReady());
    EXPECT_EQ(rig.engine.FftConfig(), -1);  // the next tuning reconfigures again
    // The caller learns of it: the tuning's command can report the failure.
    EXPECT_TRUE(rig.engine.ConfigurationRefused());
    EXPECT_TRUE(rig.engine.Status().Test(kSweepDone));  // the run ends: no results will come

    // No frame is assembled and nothing is sent while refused.
    while (rig.engine.Assembly().StepStartupSkip() != FrameAssembly::SkipStep::kNone) {
    }
    rig.engine.Assembly().Restart(0, 0);
    Block block = Block::Noise(1);
    block.MarkAt(0);
    rig.Feed(block);
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);
    EXPECT_TRUE(rig.engine.Assembly().AwaitSync());
    EXPECT_TRUE(rig.driver.calls.empty());
    EXPECT_EQ(rig.completion.count, 0);

    // The initialisation that finds the memory makes what was missing; frames are assembled
    // again and the refusal is over.
    allocator.limit_bytes = size_t{1} << 30;
    rig.engine.InitEngineState();
    rig.engine.SetAcquisitionStopped(false);
    rig.engine.Status().Clear(kSweepDone);  // as a new table or start does
    while (rig.engine.Assembly().StepStartupSkip() != FrameAssembly::SkipStep::kNone) {
    }
    rig.engine.Reconfigure(2);
    ASSERT_TRUE(rig.engine.MeasurementReady());
    EXPECT_FALSE(rig.engine.ConfigurationRefused());
    rig.engine.Assembly().Restart(0, 0);
    rig.Feed(block);
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 1024);
    // The sweep tables' "no configuration" is no refusal.
    rig.engine.Reconfigure(-1);
    EXPECT_FALSE(rig.engine.ConfigurationRefused());
}

TEST(EngineState, MeasurementRestartReloadsTheCountdownsAndResetsTheDetectorState) {
    EngineRig rig;
    rig.params.LevelOffset = 110.0f;
    rig.engine.InitEngineState();
    rig.engine.ApplyMeasurementSettings({4, 0, 100, 0});
    rig.engine.Reconfigure(0);
    rig.engine.Assembly().Restart(-3, 0);
    rig.engine.Assembly().FrameTaken(100);
    rig.engine.PeakLin[0] = 1.0f;
    rig.engine.QpLin[3008] = 2.0f;
    rig.engine.Tables(0).meters.average[5] = MeterState{1.0, 2.0};

    rig.engine.MeasurementRestart();
    EXPECT_TRUE(rig.engine.Assembly().AwaitSync());
    EXPECT_EQ(rig.engine.Assembly().ArmCountdown(), 5760);  // 30 ms at the low rate
    EXPECT_EQ(rig.engine.Assembly().SettleSkip(), 960);     // 5 ms
    EXPECT_EQ(rig.engine.Assembly().FramesCollected(), 0);  // a fresh measurement
    const auto level = static_cast<float>(rig.engine.InitLevel());
    EXPECT_EQ(rig.engine.PeakLin[0], level);
    EXPECT_EQ(rig.engine.QpLin[3008], level);
    const MeterState steady = SteadyMeterState(kMeterTaps[0], rig.engine.InitLevel());
    EXPECT_EQ(rig.engine.Tables(0).meters.average[5].z1, steady.z1);
    EXPECT_EQ(rig.engine.Tables(0).meters.average[5].z2, steady.z2);
}

TEST(EngineState, SelectCalTablePicksTheTableOfTheAttenuationOrNoneWithTheBypass) {
    EngineRig rig;
    const store::CalTableId ids[] = {store::CalTableId::k0dB, store::CalTableId::k10dB,
                                     store::CalTableId::k20dB, store::CalTableId::k30dB,
                                     store::CalTableId::kPre};
    for (int k = 0; k < 5; ++k) rig.cal_tables[ids[k]].Row(7)[3] = static_cast<float>(k + 1);
    const auto working = [&rig] {
        return rig.engine.WorkingCalTable()[7 * store::kCalPointsPerBand + 3];
    };
    struct Case {
        int32_t attenuation_db;
        float value;
    };
    const Case cases[] = {{0, 1.0f}, {10, 2.0f}, {20, 3.0f}, {30, 4.0f}, {-10, 5.0f}, {25, 1.0f}};
    for (const Case& c : cases) {
        rig.engine.SelectCalTable(c.attenuation_db);
        EXPECT_EQ(working(), c.value) << c.attenuation_db << " dB";
    }
    rig.engine.ApplyMeasurementSettings({0, 0, 0, 1});
    rig.engine.SelectCalTable(10);
    EXPECT_EQ(working(), 0.0f);
}

// Each output bin reads its own linear result on every row, whatever the row's SWAP_IQ (the
// digitiser exchanges I and Q itself); the row adds its Offset.
TEST(EngineState, LevelOfReadsItsOwnBinOnEveryFrequencyPlanRow) {
    EngineRig rig;
    rig.params.LevelOffset = 100.0f;
    rig.freq_plan.rows[0].FreqIn = 30000000;
    rig.freq_plan.rows[0].SWAP_IQ = 1;
    rig.freq_plan.rows[0].Offset = 2.5;
    rig.freq_plan.rows[1].FreqIn = 50000000;
    rig.freq_plan.rows[1].SWAP_IQ = 0;
    rig.freq_plan.rows[1].Offset = -1.25;
    rig.freq_plan.count = 2;
    for (int32_t i = 0; i < 211; ++i) {
        rig.cal_tables[store::CalTableId::k0dB].Row(8)[i] = 0.01f * static_cast<float>(i);
    }
    rig.engine.ApplyMeasurementSettings({4, 0, 1, 0});
    rig.engine.Reconfigure(2);  // 211 bins
    rig.engine.SetBandIndex(8);
    rig.engine.SelectCalTable(0);
    std::vector<float> lin(kMaxBinCount);
    for (size_t i = 0; i < lin.size(); ++i) lin[i] = 1.0f + static_cast<float>(i);

    struct Case {
        uint64_t freq_hz;
        bool with_cal;
        int32_t bin;
        int32_t source;
        float row_offset;
    };
    const Case cases[] = {
        {10000000, true, 0, 0, 0.0f},        // below the first row: no offset
        {10000000, true, 210, 210, 0.0f},    // ... up to the last bin
        {30000000, true, 0, 0, 2.5f},        // SWAP_IQ 1: the first bin
        {30000000, true, 5, 5, 2.5f},        // ... any bin
        {30000000, true, 210, 210, 2.5f},    // ... the last bin
        {30000000, false, 5, 5, 2.5f},       // without the calibration term
        {50000000, true, 0, 0, -1.25f},      // SWAP_IQ 0: the first bin
        {50000000, true, 5, 5, -1.25f},      // ... any bin
        {50000000, true, 210, 210, -1.25f},  // ... the last bin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.freq_hz << " Hz bin " << c.bin);
        const LevelConversion conversion = rig.engine.LevelConversionAt(c.freq_hz, c.with_cal);
        float expected = 20.0f * std::log10(lin[static_cast<size_t>(c.source)]) + 100.0f;
        if (c.with_cal) expected = expected + 0.01f * static_cast<float>(c.bin);
        expected = expected + c.row_offset;
        EXPECT_EQ(EngineState::LevelOf(conversion, lin.data(), c.bin), expected);
    }
}

}  // namespace
}  // namespace zum::engine
