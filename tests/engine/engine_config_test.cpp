// The constant tables of the three analysis configurations and the figures derived from the
// measurement time and the sample rate.
#include "engine/engine_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace zum::engine {
namespace {

const AnalysisConfig& Config(int c) {
    return kAnalysisConfigs[static_cast<size_t>(c)];
}

// |sum w[k] e^(-j 2 pi f k / fs)| / sum w[k]: the window's response at `f_hz` off a tone.
double WindowResponse(const std::vector<float>& w, double f_hz, double fs_hz) {
    std::complex<double> sum = 0.0;
    double total = 0.0;
    for (size_t k = 0; k < w.size(); ++k) {
        const double angle = -2.0 * std::numbers::pi * f_hz * static_cast<double>(k) / fs_hz;
        sum += static_cast<double>(w[k]) * std::complex<double>(std::cos(angle), std::sin(angle));
        total += w[k];
    }
    return std::abs(sum) / total;
}

// The layouts the client reads the records by are the ones the engine measures with, and
// each bin is one FFT bin: the spacing is the digitiser's nominal rate (frames per second
// times the frame step) over the FFT length, and the bins fit in the FFT.
TEST(AnalysisConfigs, BinsAreTheProtocolLayoutsOneFftBinApart) {
    ASSERT_EQ(kAnalysisConfigs.size(), protocol::kBinLayouts.size());
    for (int c = 0; c < kConfigCount; ++c) {
        SCOPED_TRACE(c);
        const AnalysisConfig& config = Config(c);
        const protocol::BinLayout& layout = protocol::kBinLayouts[static_cast<size_t>(c)];
        EXPECT_EQ(config.index, c);
        EXPECT_EQ(config.bin_count, layout.bin_count);
        EXPECT_EQ(static_cast<double>(config.bin_spacing_hz), layout.bin_spacing_hz);
        EXPECT_EQ(config.half_span(), layout.HalfSpan());
        const double sample_rate_hz = config.real_time_frame_hz * config.frame_step;
        EXPECT_EQ(sample_rate_hz / config.fft_length, layout.bin_spacing_hz);
        EXPECT_EQ(config.fft_length, 1 << config.fft_order);
        EXPECT_LT(config.bin_count, config.fft_length);
        EXPECT_LE(config.bin_count, kMaxBinCount);
    }
    EXPECT_EQ(kMaxBinCount, Config(0).bin_count);
}

TEST(FrameWindow, SumsToOneAndHasTheResolutionBandwidthOfItsConfiguration) {
    struct Case {
        int config;
        double sum;
        double fs_hz;
        double bandwidth_6db_hz;
    };
    const Case cases[] = {
        {0, 1.0, 192000.0, 193.25},
        {1, 0.99990, 6144000.0, 8770.0},
        {2, 1.0, 6144000.0, 125900.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        const std::vector<float> w = BuildFrameWindow(Config(c.config));
        ASSERT_EQ(w.size(), static_cast<size_t>(Config(c.config).fft_length));
        double sum = 0.0;
        for (const float v : w) sum += v;
        EXPECT_NEAR(sum, c.sum, 2e-5);
        // Centred on N/2 - 1.5: the two samples either side of it are equal and the largest.
        const size_t n = w.size();
        EXPECT_EQ(w[n / 2 - 2], w[n / 2 - 1]);
        EXPECT_GT(w[n / 2 - 1], w[n / 2]);
        EXPECT_EQ(w[0], w[n - 3]);
        // Half the amplitude (-6 dB) at half the bandwidth off the tone.
        EXPECT_NEAR(WindowResponse(w, c.bandwidth_6db_hz / 2.0, c.fs_hz), 0.5, 0.005);
    }
}

TEST(BinMap, OutputBinsRunFromTheNegativeFftBinsThroughZero) {
    struct Case {
        int config;
        int32_t bin;
        int32_t fft_bin;
    };
    const Case cases[] = {
        {0, 0, 2592}, {0, 1503, 4095}, {0, 1504, 0}, {0, 3008, 1504}, {1, 0, 1214}, {1, 833, 2047},
        {1, 834, 0},  {1, 1668, 834},  {2, 0, 151},  {2, 104, 255},   {2, 105, 0},  {2, 210, 105},
    };
    for (const Case& c : cases) {
        const std::vector<int32_t> map = BuildBinMap(Config(c.config));
        ASSERT_EQ(map.size(), static_cast<size_t>(Config(c.config).bin_count));
        EXPECT_EQ(map[static_cast<size_t>(c.bin)], c.fft_bin)
            << "configuration " << c.config << " bin " << c.bin;
    }
}

TEST(QpCorrTable, FollowsItsPointsInStraightLinesRoundedToAThousandthOfADecibel) {
    struct Case {
        int config;
        int32_t index;
        double db;
    };
    const Case cases[] = {
        {0, 0, 0.0},     {0, 70, 0.0},    {0, 88, 0.1},
        {0, 106, 0.2},   {0, 107, 0.215},  // 0.2 + 0.614 / 42 = 0.21462
        {0, 127, 0.507}, {0, 148, 0.814}, {0, 211, 1.7},
        {0, 243, 0.9},   {0, 600, 0.9},   {0, 1000, 0.9},
        {1, 30, -0.2},   {1, 60, -0.4},   {1, 61, -0.388},  // -0.4 + 0.9 / 74 = -0.38784
        {1, 307, 1.8},   {1, 1000, 1.8},  {2, 232, 1.72},
        {2, 233, 1.734},  // the point 1.7341 itself is rounded
        {2, 234, 1.741},  // 1.7341 + 0.3659 / 52 = 1.74114
        {2, 410, 1.171},  // 2.24 - 1.87 x 4 / 7 = 1.17143
        {2, 413, 0.37},  {2, 1000, 0.37},
    };
    for (const Case& c : cases) {
        const std::array<float, kQpCorrEntries> table = BuildQpCorrTable(c.config);
        EXPECT_FLOAT_EQ(table[static_cast<size_t>(c.index)], static_cast<float>(c.db))
            << "configuration " << c.config << " index " << c.index;
    }
}

TEST(MeasurementFigures, FramesPerMeasurementFromTheMeasurementTimeInSinglePrecision) {
    struct Case {
        uint16_t meas_time_ms;
        float rate_hz;
        int32_t step;
        int32_t frames;
    };
    const Case cases[] = {
        {100, 192000.0f, 8, 2400},
        {100, 6144000.0f, 128, 4800},
        {100, 6144000.0f, 12, 51200},
        {20, 6144000.0f, 128, 960},
        {1000, 192000.0f, 8, 24000},
        {1, 6144000.0f, 12, 512},
        {0, 6144000.0f, 12, 1},             // no time at all: one frame
        {100, 0.0f, 8, 1},                  // no rate reported: one frame
        {113, 1000.0f, 12, 9},              // 9.42 rounds down
        {114, 1000.0f, 12, 10},             // 9.5 rounds up
        {65535, 6144000.0f, 12, 33553922},  // single precision: exactly it would be 33553920
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesPerMeasurementFor(c.meas_time_ms, c.rate_hz, c.step), c.frames)
            << c.meas_time_ms << " ms at " << c.rate_hz;
    }
}

TEST(MeasurementFigures, RmsIntervalsAndTheArmingAndSettlingSamples) {
    EXPECT_EQ(RmsChunkLenFor(192000.0f, 8, 10.0), 2400);
    EXPECT_EQ(RmsChunkLenFor(6144000.0f, 128, 10.0), 4800);
    EXPECT_EQ(RmsChunkLenFor(6144000.0f, 12, 100.0), 5120);
    EXPECT_EQ(ArmSamplesFor(192000.0f), 5760);
    EXPECT_EQ(SettleSamplesFor(192000.0f), 960);
    EXPECT_EQ(ArmSamplesFor(6144000.0f), 184320);
    EXPECT_EQ(SettleSamplesFor(6144000.0f), 30720);
}

}  // namespace
}  // namespace zum::engine
