// The meter filter of each configuration: a critically damped unit-gain low-pass with the
// meter's time constant, its transposed direct form II against an independent direct form I,
// and the steady-state reset.
#include "engine/meter_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine_test_support.h"

namespace zum::engine {
namespace {

using testing::kConfigs;

// Time constants of the meters in seconds, from their double pole p: -1 / (rate x ln p).
constexpr double kMeterTau_s[3] = {0.1616, 0.1616, 0.1010};

TEST(MeterTaps, AreCriticallyDampedUnitGainLowPassesWithTheMeterTimeConstant) {
    for (const auto& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const MeterTaps& t = kMeterTaps[static_cast<size_t>(c.index)];
        EXPECT_EQ(t.b2, t.b0);
        EXPECT_NEAR(t.b1, 2.0 * t.b0, 1e-9 * t.b0);  // as far as their digits go
        const double pole = -t.a1 / 2.0;
        EXPECT_NEAR(pole * pole, t.a2, 1e-12);  // a double pole: critically damped
        const double dc_gain = (t.b0 + t.b1 + t.b2) / (1.0 + t.a1 + t.a2);
        EXPECT_NEAR(dc_gain, 1.0, 1e-6);
        const double tau_s = -1.0 / (c.frame_rate * std::log(pole));
        EXPECT_NEAR(tau_s, kMeterTau_s[c.index], 0.0005);
    }
}

// A unit step from rest follows the critically damped curve 1 - (1 + t/tau) exp(-t/tau).
TEST(MeterFilter, StepResponseFollowsTheMeterCurve) {
    for (const auto& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const MeterTaps& taps = kMeterTaps[static_cast<size_t>(c.index)];
        const double tau_frames = kMeterTau_s[c.index] * c.frame_rate;
        const size_t n = static_cast<size_t>(5.0 * tau_frames);
        std::vector<double> in(n, 1.0), out(n);
        MeterState state = SteadyMeterState(taps, 0.0);
        FilterSeries(taps, state, in.data(), out.data(), n);
        for (double t_in_tau : {0.5, 1.0, 2.0, 4.5}) {
            const double expected = 1.0 - (1.0 + t_in_tau) * std::exp(-t_in_tau);
            const auto j = static_cast<size_t>(t_in_tau * tau_frames);
            EXPECT_NEAR(out[j], expected, 2e-3) << "at " << t_in_tau << " tau";
        }
    }
}

TEST(MeterFilter, MatchesDirectFormOneFromTheSteadyState) {
    const double level = testing::StartLevel();
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const auto& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const MeterTaps& taps = kMeterTaps[static_cast<size_t>(c.index)];
        std::vector<double> x(static_cast<size_t>(c.frame_rate * 0.3));
        for (double& v : x) v = level * (0.5 + unit(gen)) + (unit(gen) < 0.001 ? 5.0 : 0.0);
        std::vector<double> out(x.size());
        MeterState state = SteadyMeterState(taps, level);
        FilterSeries(taps, state, x.data(), out.data(), x.size());
        const std::vector<double> expected = testing::DirectFormOne(taps, level, x);
        for (size_t j = 0; j < x.size(); j += 97) {
            ASSERT_NEAR(out[j], expected[j], 1e-6 * level) << "sample " << j;
        }
    }
}

// A constant input equal to the reset level comes out unchanged from the first sample; the
// taps' unit gain holds it there to within their rounding (below 1e-7) for good.
TEST(MeterFilter, SteadyStatePassesTheResetLevelUnchanged) {
    const double level = testing::StartLevel();
    for (const auto& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const MeterTaps& taps = kMeterTaps[static_cast<size_t>(c.index)];
        const size_t n = static_cast<size_t>(c.frame_rate * 2.0);
        std::vector<double> in(n, level), out(n);
        MeterState state = SteadyMeterState(taps, level);
        FilterSeries(taps, state, in.data(), out.data(), n);
        EXPECT_NEAR(out[0], level, 1e-14);
        for (size_t j = 0; j < n; j += 101) ASSERT_NEAR(out[j], level, 2e-7 * level) << j;
    }
}

TEST(MeterStateSet, ResetPutsEveryStateOfEveryBinAtTheSteadyState) {
    const MeterTaps& taps = kMeterTaps[1];
    MeterStateSet set(1669);
    set.quasi_peak[3] = {1.0, 2.0};
    set.rms_average[1668] = {3.0, 4.0};
    set.Reset(taps, 0.5);
    const MeterState steady = SteadyMeterState(taps, 0.5);
    ASSERT_EQ(set.bin_count(), 1669);
    for (const auto* table : {&set.quasi_peak, &set.average, &set.rms_average}) {
        ASSERT_EQ(table->size(), 1669u);
        for (const MeterState& s : *table) {
            ASSERT_EQ(s.z1, steady.z1);
            ASSERT_EQ(s.z2, steady.z2);
        }
    }
}

}  // namespace
}  // namespace zum::engine
