// The baseband synthesiser on its own: tones at their frequency, amplitude and phase across
// block boundaries, the noise's power and statistics, impulses where and as large as the
// plan says, the I/Q exchange.
#include "sim/baseband_synthesiser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace zum::sim {
namespace {

constexpr size_t kBlock = 12288;
constexpr double kRate = 6.144e6;

using Complex = std::complex<double>;

std::vector<Complex> ToComplex(const std::vector<float>& iq) {
    std::vector<Complex> z(iq.size() / 2);
    for (size_t i = 0; i < z.size(); ++i) z[i] = {iq[2 * i], iq[2 * i + 1]};
    return z;
}

// Complex amplitude of the exponential at `freq_hz` in `z` (a matched correlation).
Complex AmplitudeAt(const std::vector<Complex>& z, double freq_hz, double rate_hz) {
    Complex sum = 0.0;
    for (size_t n = 0; n < z.size(); ++n)
        sum += z[n] * std::polar(1.0, -2.0 * std::numbers::pi * freq_hz * n / rate_hz);
    return sum / static_cast<double>(z.size());
}

std::vector<Complex> Render(BasebandSynthesiser& synthesiser, const BasebandPlan& plan,
                            double start_s, uint64_t noise_index, size_t samples = kBlock) {
    std::vector<float> iq(2 * samples);
    synthesiser.Synthesise(plan, start_s, noise_index, iq);
    return ToComplex(iq);
}

TEST(BasebandSynthesiser, TonesAtTheirFrequencyAmplitudeAndPhase) {
    BasebandSynthesiser synthesiser(2 * kBlock);
    BasebandPlan plan;
    plan.sample_rate_hz = kRate;
    plan.tones = {{.freq_hz = 312.5e3, .amplitude = 0.25, .phase_rad = 0.5},
                  {.freq_hz = -1.2e6, .amplitude = 1e-3, .phase_rad = 0.0}};
    const std::vector<Complex> z = Render(synthesiser, plan, 0.0, 0);
    const Complex a = AmplitudeAt(z, 312.5e3, kRate);
    EXPECT_NEAR(std::abs(a), 0.25, 1e-5);
    EXPECT_NEAR(std::arg(a), 0.5, 1e-4);
    EXPECT_NEAR(std::abs(AmplitudeAt(z, -1.2e6, kRate)), 1e-3, 1e-6);
    // The spectrum is not mirrored: nothing at +1.2 MHz.
    EXPECT_LT(std::abs(AmplitudeAt(z, 1.2e6, kRate)), 1e-6);

    // Two consecutive blocks are the two halves of one double block: no phase step at the
    // block boundary, also after a long time.
    const double start_s = 3600.0 + 1.0 / 3.0;
    const std::vector<Complex> both = Render(synthesiser, plan, start_s, 0, 2 * kBlock);
    const std::vector<Complex> second = Render(synthesiser, plan, start_s + kBlock / kRate, 0);
    double worst = 0.0;
    for (size_t n = 0; n < kBlock; ++n)
        worst = std::max(worst, std::abs(both[kBlock + n] - second[n]));
    EXPECT_LT(worst, 2e-5);
}

TEST(BasebandSynthesiser, NoiseHasItsPowerAndIsCircularGaussian) {
    BasebandSynthesiser synthesiser(kBlock);
    BasebandPlan plan;
    plan.noise_rms = 0.01;
    plan.noise_seed = 42;
    double power = 0.0;
    double re2 = 0.0;
    double im2 = 0.0;
    double cross = 0.0;
    size_t beyond = 0;  // |z|^2 above 4.6 sigma^2: a fraction exp(-4.6) = 1.0 %
    constexpr int kBlocks = 8;
    for (int b = 0; b < kBlocks; ++b) {
        for (const Complex& z : Render(synthesiser, plan, 0.0, b * kBlock)) {
            power += std::norm(z);
            re2 += z.real() * z.real();
            im2 += z.imag() * z.imag();
            cross += z.real() * z.imag();
            if (std::norm(z) > 4.6e-4) ++beyond;
        }
    }
    const double n = kBlocks * kBlock;
    EXPECT_NEAR(power / n, 1e-4, 3e-6);
    EXPECT_NEAR(re2 / n, 0.5e-4, 2e-6);
    EXPECT_NEAR(im2 / n, 0.5e-4, 2e-6);
    EXPECT_NEAR(cross / n, 0.0, 2e-6);
    EXPECT_NEAR(beyond / n, std::exp(-4.6), 0.0015);

    // A pure function of seed and sample number.
    const auto again = Render(synthesiser, plan, 5.0, kBlock);
    EXPECT_EQ(again, Render(synthesiser, plan, 0.0, kBlock));
    EXPECT_NE(again, Render(synthesiser, plan, 0.0, 2 * kBlock));
    plan.noise_seed = 43;
    EXPECT_NE(again, Render(synthesiser, plan, 0.0, kBlock));
}

TEST(BasebandSynthesiser, ImpulsesOnTheirSamplesOncePerTrain) {
    BasebandSynthesiser synthesiser(kBlock);
    BasebandPlan plan;
    plan.sample_rate_hz = kRate;
    // 1 kHz: one impulse every 6144 samples; the rotation turns each by a quarter cycle.
    plan.impulse_trains = {{.prf_hz = 1000.0, .amplitude = 3.0, .rotation_hz = 250.0}};
    std::vector<float> iq(2 * kBlock);
    // Blocks starting at 0 and at one block: impulses at samples 0, 6144, then 12288 (the
    // second block's sample 0) and 18432.
    std::vector<std::pair<size_t, Complex>> found;
    for (int b = 0; b < 2; ++b) {
        const SynthesisResult result = synthesiser.Synthesise(plan, b * kBlock / kRate, 0, iq);
        EXPECT_EQ(result.impulses, 2u);
        const auto z = ToComplex(iq);
        for (size_t i = 0; i < z.size(); ++i)
            if (std::abs(z[i]) > 1e-6) found.emplace_back(b * kBlock + i, z[i]);
    }
    ASSERT_EQ(found.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(found[k].first, k * 6144) << k;
        EXPECT_NEAR(std::abs(found[k].second), 3.0, 1e-5) << k;
        EXPECT_NEAR(std::arg(found[k].second * std::polar(1.0, -0.5 * std::numbers::pi * k)), 0.0,
                    1e-5)
            << k;
    }
}

TEST(BasebandSynthesiser, SwapIqExchangesTheComponents) {
    BasebandSynthesiser synthesiser(kBlock);
    BasebandPlan plan;
    plan.tones = {{.freq_hz = 100.0e3, .amplitude = 0.5, .phase_rad = 0.0}};
    std::vector<float> straight(2 * kBlock);
    std::vector<float> swapped(2 * kBlock);
    synthesiser.Synthesise(plan, 0.0, 0, straight);
    plan.swap_iq = true;
    synthesiser.Synthesise(plan, 0.0, 0, swapped);
    for (size_t i = 0; i < kBlock; i += 97) {
        EXPECT_EQ(swapped[2 * i], straight[2 * i + 1]);
        EXPECT_EQ(swapped[2 * i + 1], straight[2 * i]);
    }
    // I and Q exchanged turn the spectrum over.
    EXPECT_NEAR(std::abs(AmplitudeAt(ToComplex(swapped), -100.0e3, plan.sample_rate_hz)), 0.5,
                1e-5);
}

}  // namespace
}  // namespace zum::sim
