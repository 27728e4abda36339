// Levels end to end: the simulated digitiser's baseband synthesis of an HF tone fed block by
// block into the callback, reduced on the worker pools and converted with the default
// database, reads the tone's own level; and the oscilloscope spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <span>
#include <string>

#include "engine/engine_state.h"
#include "engine/scope_spectrum.h"
#include "engine_state_fixture.h"
#include "sim/baseband_synthesiser.h"
#include "store/cal_bands.h"
#include "store/database_factory.h"
#include "store/settings_store.h"

namespace zum::engine {
namespace {

using testing::Block;
using testing::EngineRig;

struct Levels {
    float peak = 0, quasi_peak = 0, average = 0, rms = 0, rms_average = 0;
    float peak_away = 0;  // the peak 20 bins off the tone
};

TEST(EngineLevels, AnHfToneReadsItsOwnLevelThroughTheWholeChain) {
    platform::Console store_console(platform::Console::Mode::kCapture);
    std::string error;
    const std::unique_ptr<store::Database> database = store::OpenDefaultHardwareDatabase(error);
    ASSERT_NE(database, nullptr) << error;
    store::SettingsStore store(*database, store_console);
    store.LoadAllSettings();
    const EngineTables tables{&store.Params(), &store.FreqPlan(), &store.CalTables()};

    EngineRig rig({}, &tables);
    ASSERT_TRUE(rig.engine.CreateWorkerPools());
    constexpr uint64_t kFreqHz = 10000000;  // band 3, configuration 1, no plan row below 30 MHz
    constexpr double kLevelDbuv = 60.0;
    constexpr int32_t kToneBin = 7;  // 21 kHz above the sweep frequency, on a bin centre
    rig.SetMask(kAllDetectors);
    rig.engine.SetBandIndex(store::BandIndex(kFreqHz));
    rig.engine.SelectCalTable(0);
    rig.Measure(4, 1, 20);  // 960 frames: shorter than one RMS interval
    ASSERT_EQ(rig.engine.RmsChunkCount(), 0);

    Levels levels;
    rig.completion.step = [&] {
        rig.engine.FlushDetectors();
        rig.engine.FinishDetectors();
        const LevelConversion c = rig.engine.LevelConversionAt(kFreqHz, true);
        const int32_t bin = kAnalysisConfigs[1].half_span() + kToneBin;
        levels.peak = EngineState::LevelOf(c, rig.engine.PeakLin.data(), bin);
        levels.quasi_peak = EngineState::LevelOf(c, rig.engine.QpLin.data(), bin);
        levels.average = EngineState::LevelOf(c, rig.engine.AvLin.data(), bin);
        levels.rms = EngineState::LevelOf(c, rig.engine.RmsLin.data(), bin);
        levels.rms_average = EngineState::LevelOf(c, rig.engine.RmsAvLin.data(), bin);
        levels.peak_away = EngineState::LevelOf(c, rig.engine.PeakLin.data(), bin + 20);
    };

    // The tone as the digitiser delivers it: amplitude 10^((L - 110) / 20) at full scale 1.0,
    // with the receiver's own noise (-59 dBuV/Hz) over the 6.144 MHz band.
    sim::BasebandPlan plan;
    plan.sample_rate_hz = 6.144e6;
    plan.tones.push_back({kToneBin * 3000.0, std::pow(10.0, (kLevelDbuv - 110.0) / 20.0), 0.3});
    plan.noise_rms = std::sqrt(std::pow(10.0, (-59.0 - 110.0) / 10.0) * plan.sample_rate_hz);
    sim::BasebandSynthesiser synthesiser(kBlockSamples);
    for (uint64_t b = 0; b < 40 && rig.completion.count == 0; ++b) {
        Block block;
        synthesiser.Synthesise(plan, static_cast<double>(b * kBlockSamples) / plan.sample_rate_hz,
                               b * kBlockSamples, std::span<float>(block.iq));
        if (b == 0) block.MarkAt(0);
        rig.Feed(block);
    }
    ASSERT_EQ(rig.completion.count, 1);

    EXPECT_NEAR(levels.peak, kLevelDbuv, 0.05);
    EXPECT_NEAR(levels.rms, kLevelDbuv, 0.05);
    EXPECT_NEAR(levels.rms_average, kLevelDbuv, 0.05);  // the RMS over all 960 frames
    // The meters start from InitLevel (-30 dBuV) and take far longer than 20 ms to rise.
    EXPECT_LT(levels.quasi_peak, levels.peak - 1.0f);
    EXPECT_LT(levels.average, levels.peak - 10.0f);
    EXPECT_LT(levels.peak_away, 10.0f);  // the noise floor, far from the tone
    rig.engine.DestroyWorkerPools();
}

TEST(ScopeSpectrum, AnAllZeroCaptureReadsTheFloorAndAToneLandsInTheSwappedHalf) {
    ScopeSpectrum scope;
    ASSERT_TRUE(scope.Init(FftPlan::Effort::kEstimate));
    scope.ComputeScopeSpectrum();
    for (const float v : scope.Spectrum()) ASSERT_FLOAT_EQ(v, -180.0f);

    // exp(j 2 pi 100 k / 2048): after the window (w, w) and the division by 2048 its bin reads
    // sqrt(2) x the window's mean, and bin 100 is shown at position 1124.
    std::span<float> capture = scope.Capture();
    for (int32_t k = 0; k < kScopePoints; ++k) {
        const double angle = 2.0 * std::numbers::pi * 100.0 * k / kScopePoints;
        capture[2 * static_cast<size_t>(k)] = static_cast<float>(std::cos(angle));
        capture[2 * static_cast<size_t>(k) + 1] = static_cast<float>(std::sin(angle));
    }
    double window_sum = 0.0;
    for (const float w : scope.Window()) window_sum += w;
    scope.ComputeScopeSpectrum();
    const double expected = 20.0 * std::log10(std::sqrt(2.0) * window_sum / kScopePoints);
    EXPECT_NEAR(scope.Spectrum()[1124], expected, 1e-3);
    EXPECT_LT(scope.Spectrum()[100], expected - 60.0);
    EXPECT_FLOAT_EQ(scope.Window()[0], 0.35875f - 0.48829f + 0.14128f - 0.01168f);
}

}  // namespace
}  // namespace zum::engine
