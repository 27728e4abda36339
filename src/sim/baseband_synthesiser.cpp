#include "sim/baseband_synthesiser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace zum::sim {
namespace {

constexpr size_t kChunk = BasebandSynthesiser::kChunkSamples;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Fractional part of a number of cycles, in [0, 1).
double FractionalCycles(double cycles) {
    return cycles - std::floor(cycles);
}

uint64_t SplitMix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// 32-bit integer hash with full avalanche; the noise generator's per-sample mixer.
inline uint32_t Mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

// Natural logarithm of x in (0, 1]: exponent times ln 2 plus the series of
// ln m = 2 artanh((m - 1) / (m + 1)) for the mantissa m in [1, 2); absolute error below
// 1e-7, which is far finer than the noise statistics need.
inline float LnUnit(float x) {
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    const float exponent = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float series =
        1.0f +
        t2 * (1.0f / 3.0f +
              t2 * (1.0f / 5.0f + t2 * (1.0f / 7.0f + t2 * (1.0f / 9.0f + t2 * (1.0f / 11.0f)))));
    return exponent * 0.69314718f + 2.0f * t * series;
}

// Sine and cosine of y in [-pi/2, pi/2] by their Taylor series (error below 4e-6).
inline void SinCosHalfRange(float y, float& s, float& c) {
    const float y2 = y * y;
    s = y * (1.0f - y2 / 6.0f * (1.0f - y2 / 20.0f * (1.0f - y2 / 42.0f * (1.0f - y2 / 72.0f))));
    c = 1.0f -
        y2 / 2.0f *
            (1.0f - y2 / 12.0f * (1.0f - y2 / 30.0f * (1.0f - y2 / 56.0f * (1.0f - y2 / 90.0f))));
}

// The tone and noise kernels run in the widest vectors the processor has: the build targets
// the baseline instruction set, and these loops are the synthesis's whole cost.
// Sanitizer builds go without: the clones' resolver runs before the sanitizer's run-time is
// up.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUM_SIM_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUM_SIM_SANITIZED 1
#endif
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZUM_SIM_SANITIZED)
#define ZUM_SIM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZUM_SIM_VECTOR_CLONES
#endif

// Circular complex Gaussian noise by Box-Muller: |z|^2 = -rms^2 ln(u1) is exponential with
// mean rms^2, the phase 2 pi u2 uniform. u1 and u2 come from hashing each sample's number
// under two keys drawn for its chunk, so the noise is a pure function of the seed and the
// sample number.
ZUM_SIM_VECTOR_CLONES void AddNoiseChunks(float* re_out, float* im_out, float scale,
                                          uint64_t seed_key, uint64_t noise_index, size_t chunks) {
    for (size_t c = 0; c < chunks; ++c) {
        const uint64_t key = SplitMix64(seed_key ^ (noise_index + c * kChunk));
        const auto key_a = static_cast<uint32_t>(key);
        const auto key_b = static_cast<uint32_t>(key >> 32);
        float* re = re_out + c * kChunk;
        float* im = im_out + c * kChunk;
        for (uint32_t k = 0; k < kChunk; ++k) {
            const uint32_t h1 = Mix32(key_a + k * 0x9E3779B9u);
            const uint32_t h2 = Mix32(key_b + k * 0x85EBCA6Bu);
            const float u1 = (static_cast<float>(h1 >> 8) + 0.5f) * (1.0f / 16777216.0f);
            const float u2 = static_cast<float>(h2 >> 8) * (1.0f / 16777216.0f);
            const float r = scale * std::sqrt(-LnUnit(u1));
            float s;
            float co;
            SinCosHalfRange(static_cast<float>(std::numbers::pi) * (u2 - 0.5f), s, co);
            re[k] += r * (co * co - s * s);
            im[k] += r * (2.0f * s * co);
        }
    }
}

// A tone over `chunks` chunks: the chunk's table turned by the phasor p, which steps by s
// from chunk to chunk.
ZUM_SIM_VECTOR_CLONES void AddToneChunks(float* re_out, float* im_out, const float* table_re,
                                         const float* table_im, double p_re, double p_im,
                                         double s_re, double s_im, size_t chunks) {
    for (size_t c = 0; c < chunks; ++c) {
        float* re = re_out + c * kChunk;
        float* im = im_out + c * kChunk;
        const auto pr = static_cast<float>(p_re);
        const auto pi = static_cast<float>(p_im);
        for (size_t k = 0; k < kChunk; ++k) {
            re[k] += pr * table_re[k] - pi * table_im[k];
            im[k] += pr * table_im[k] + pi * table_re[k];
        }
        const double next_re = p_re * s_re - p_im * s_im;
        p_im = p_re * s_im + p_im * s_re;
        p_re = next_re;
    }
}

}  // namespace

void BasebandPlan::Clear() {
    tones.clear();
    impulse_trains.clear();
    noise_rms = 0.0;
    swap_iq = false;
}

BasebandSynthesiser::BasebandSynthesiser(size_t max_samples)
    : capacity_((max_samples + kChunk - 1) / kChunk * kChunk), re_(capacity_), im_(capacity_) {}

SynthesisResult BasebandSynthesiser::Synthesise(const BasebandPlan& plan, double start_time_s,
                                                uint64_t noise_index, std::span<float> iq) {
    const size_t samples = std::min(iq.size() / 2, capacity_);
    const size_t chunks = (samples + kChunk - 1) / kChunk;
    std::fill_n(re_.begin(), chunks * kChunk, 0.0f);
    std::fill_n(im_.begin(), chunks * kChunk, 0.0f);

    for (const BasebandTone& tone : plan.tones)
        AddTone(tone, plan.sample_rate_hz, start_time_s, chunks);
    if (plan.noise_rms > 0.0) AddNoise(plan.noise_rms, plan.noise_seed, noise_index, chunks);
    SynthesisResult result;
    for (const BasebandImpulseTrain& train : plan.impulse_trains)
        result.impulses += AddImpulses(train, plan.sample_rate_hz, start_time_s, samples);

    const float* first = plan.swap_iq ? im_.data() : re_.data();
    const float* second = plan.swap_iq ? re_.data() : im_.data();
    float* out = iq.data();
    for (size_t i = 0; i < samples; ++i) {
        out[2 * i] = first[i];
        out[2 * i + 1] = second[i];
    }
    return result;
}

void BasebandSynthesiser::AddTone(const BasebandTone& tone, double sample_rate_hz,
                                  double start_time_s, size_t chunks) {
    // One table of exp(j w k) for a chunk, and the phasor at each chunk's first sample by
    // a double-precision recurrence from the exact phase at the block's start.
    const double step_rad = kTwoPi * tone.freq_hz / sample_rate_hz;
    float table_re[kChunk];
    float table_im[kChunk];
    {
        const double w_re = std::cos(step_rad);
        const double w_im = std::sin(step_rad);
        double t_re = 1.0;
        double t_im = 0.0;
        for (size_t k = 0; k < kChunk; ++k) {
            table_re[k] = static_cast<float>(t_re);
            table_im[k] = static_cast<float>(t_im);
            const double next_re = t_re * w_re - t_im * w_im;
            t_im = t_re * w_im + t_im * w_re;
            t_re = next_re;
        }
    }
    const double start_rad =
        tone.phase_rad + kTwoPi * FractionalCycles(tone.freq_hz * start_time_s);
    double p_re = tone.amplitude * std::cos(start_rad);
    double p_im = tone.amplitude * std::sin(start_rad);
    const double chunk_rad = step_rad * static_cast<double>(kChunk);
    const double s_re = std::cos(chunk_rad);
    const double s_im = std::sin(chunk_rad);

    AddToneChunks(re_.data(), im_.data(), table_re, table_im, p_re, p_im, s_re, s_im, chunks);
}

uint64_t BasebandSynthesiser::AddImpulses(const BasebandImpulseTrain& train, double sample_rate_hz,
                                          double start_time_s, size_t samples) {
    if (train.prf_hz <= 0.0 || samples == 0) return 0;
    // An impulse belongs to the sample nearest its time: to this block when that sample
    // index, counted from the block's start, lies in [0, samples).
    const double half_sample_s = 0.5 / sample_rate_hz;
    double k = std::ceil((start_time_s - half_sample_s) * train.prf_hz);
    if (k < 0.0) k = 0.0;
    const double rotation_step_rad = kTwoPi * FractionalCycles(train.rotation_hz / train.prf_hz);
    const double s_re = std::cos(rotation_step_rad);
    const double s_im = std::sin(rotation_step_rad);
    bool phasor_set = false;
    double p_re = 0.0;
    double p_im = 0.0;
    uint64_t placed = 0;
    for (;; k += 1.0) {
        const double t_s = k / train.prf_hz;
        const double position = (t_s - start_time_s) * sample_rate_hz;
        if (position < -0.5) continue;
        if (position >= static_cast<double>(samples) - 0.5) break;
        if (!phasor_set) {
            const double rad = kTwoPi * FractionalCycles(train.rotation_hz * t_s);
            p_re = train.amplitude * std::cos(rad);
            p_im = train.amplitude * std::sin(rad);
            phasor_set = true;
        }
        const auto m =
            std::min(static_cast<size_t>(std::max(0.0, std::floor(position + 0.5))), samples - 1);
        re_[m] += static_cast<float>(p_re);
        im_[m] += static_cast<float>(p_im);
        ++placed;
        const double next_re = p_re * s_re - p_im * s_im;
        p_im = p_re * s_im + p_im * s_re;
        p_re = next_re;
    }
    return placed;
}

void BasebandSynthesiser::AddNoise(double rms, uint64_t seed, uint64_t noise_index, size_t chunks) {
    AddNoiseChunks(re_.data(), im_.data(), static_cast<float>(rms), SplitMix64(seed), noise_index,
                   chunks);
}

}  // namespace zum::sim
