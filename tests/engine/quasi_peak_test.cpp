// The quasi-peak coefficients of the three configurations and the charge/discharge recursion.
#include "engine/quasi_peak.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine_test_support.h"

namespace zum::engine {
namespace {

using testing::kHighSampleRate;
using testing::kLowSampleRate;

TEST(QpCoefficients, FollowFromTheFrameRatesAndTimeConstants) {
    // Frame rates 24 000, 48 000 and 512 000 /s for the simulator's 192 kHz and 6.144 MHz.
    EXPECT_EQ(QpFrameRate(0, kLowSampleRate, kHighSampleRate), 24000.0);
    EXPECT_EQ(QpFrameRate(1, kLowSampleRate, kHighSampleRate), 48000.0);
    EXPECT_EQ(QpFrameRate(2, kLowSampleRate, kHighSampleRate), 512000.0);
    // exp(-1 / (rate x Tc)) and exp(-1 / (rate x Td)), worked out independently.
    const double expected[3][2] = {{0.9990798167644459, 0.9999171489976331},
                                   {0.9794994445476002, 0.9998705484862453},
                                   {0.9980599834561997, 0.9999964692902467}};
    const auto coefs = ComputeQpCoefficients(kLowSampleRate, kHighSampleRate);
    for (size_t c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(coefs[c].charge, expected[c][0], 1e-15);
        EXPECT_NEAR(coefs[c].discharge, expected[c][1], 1e-15);
    }
}

// A digitiser that reported no rates gives coefficients of 0 instead of a division by zero.
TEST(QpCoefficients, AreZeroWithoutSampleRates) {
    for (const QpCoefficients& c : ComputeQpCoefficients(0.0f, 0.0f)) {
        EXPECT_EQ(c.charge, 0.0);
        EXPECT_EQ(c.discharge, 0.0);
    }
}

// A series that stays below the running value only discharges it from the start level: every
// step is exactly q = Td x q in single precision, whatever the input.
TEST(QuasiPeakSeries, OnlyDischargesFromTheStartLevelBelowIt) {
    const QpCoefficients coef = testing::QpOf(1);
    const double start = testing::StartLevel();
    const float discharge = static_cast<float>(coef.discharge);
    std::vector<float> s(20000);
    for (size_t j = 0; j < s.size(); ++j) s[j] = static_cast<float>(start * 0.01 * (j % 7) / 7.0);
    std::vector<double> out(s.size());
    QuasiPeakSeries(s.data(), s.size(), start, coef, out.data());
    float q = static_cast<float>(start);
    for (size_t j = 0; j < s.size(); ++j) {
        q = discharge * q;
        ASSERT_EQ(out[j], static_cast<double>(q)) << j;
    }
    EXPECT_GT(out.back(), start * 0.01);  // still above the input: it never charged
}

// A step above the running value charges towards it: s + (start - s) x Tc^(j+1).
TEST(QuasiPeakSeries, ChargesTowardsAHigherInput) {
    for (int config = 0; config < 3; ++config) {
        SCOPED_TRACE(config);
        const QpCoefficients coef = testing::QpOf(config);
        const double start = testing::StartLevel();
        const float input = 1.0f;
        std::vector<float> s(5000, input);
        std::vector<double> out(s.size());
        QuasiPeakSeries(s.data(), s.size(), start, coef, out.data());
        for (size_t j = 0; j < s.size(); j += 97) {
            const double charge = static_cast<float>(coef.charge);  // the recursion's float
            const double expected =
                input + (start - input) * std::pow(charge, static_cast<double>(j + 1));
            ASSERT_NEAR(out[j], expected, 2e-5) << j;
        }
    }
}

}  // namespace
}  // namespace zum::engine
