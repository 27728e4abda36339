// Synthesis of the digitiser's complex baseband: the I/Q samples of one block.
//
// The receiver model (receiver_path.h) turns the scene and the decoded tuning into a
// BasebandPlan: complex exponentials, trains of single-sample impulses and white complex
// Gaussian noise, all in the digitiser's output units (a complex amplitude of 1.0 is a sine
// at ADC full scale). BasebandSynthesiser renders a plan into interleaved float I/Q. The
// simulated digitiser's block thread owns one and calls it once per block; the benchmark
// bench_sim_synthesis measures it.
//
// It must keep up with 6.144 MS/s on one core with room to spare, so the work is done in
// chunks of kChunkSamples with fixed-length inner loops the compiler vectorises: tones by
// one phasor table per tone and block, noise by a counter-based hash and Box-Muller with
// polynomial log and sine. Nothing allocates after construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zum::sim {

// One complex exponential: amplitude x exp(j (phase + 2 pi f t)), t the stream time.
struct BasebandTone {
    double freq_hz = 0.0;  // within +- half the sample rate
    double amplitude = 0.0;
    double phase_rad = 0.0;  // phase at stream time 0
};

// Impulses at the stream times k / prf_hz (k = 0, 1, ...), each one sample of magnitude
// `amplitude` at the sample nearest its time, rotated by exp(j 2 pi rotation_hz t_k) so
// that a fast train's lines fall where the tuning puts them.
struct BasebandImpulseTrain {
    double prf_hz = 0.0;
    double amplitude = 0.0;
    double rotation_hz = 0.0;
};

struct BasebandPlan {
    double sample_rate_hz = 6.144e6;
    std::vector<BasebandTone> tones;
    std::vector<BasebandImpulseTrain> impulse_trains;
    double noise_rms = 0.0;  // square root of the mean |z|^2 per sample; 0: no noise
    uint64_t noise_seed = 1;
    bool swap_iq = false;  // deliver Q as I and I as Q

    // Empties the plan, keeping the storage (the block thread refills it every block).
    void Clear();
};

struct SynthesisResult {
    uint64_t impulses = 0;  // impulses placed in the block
};

class BasebandSynthesiser {
  public:
    static constexpr size_t kChunkSamples = 64;

    // Room for blocks of up to `max_samples` complex samples.
    explicit BasebandSynthesiser(size_t max_samples);
    BasebandSynthesiser(const BasebandSynthesiser&) = delete;
    BasebandSynthesiser& operator=(const BasebandSynthesiser&) = delete;

    // Renders iq.size() / 2 complex samples (at most max_samples) of `plan` into `iq`,
    // I then Q, starting at stream time `start_time_s`. `noise_index` numbers the first
    // sample for the noise generator: consecutive blocks pass consecutive numbers, and the
    // same plan, time and number give the same samples.
    SynthesisResult Synthesise(const BasebandPlan& plan, double start_time_s, uint64_t noise_index,
                               std::span<float> iq);

  private:
    void AddTone(const BasebandTone& tone, double sample_rate_hz, double start_time_s,
                 size_t chunks);
    uint64_t AddImpulses(const BasebandImpulseTrain& train, double sample_rate_hz,
                         double start_time_s, size_t samples);
    void AddNoise(double rms, uint64_t seed, uint64_t noise_index, size_t chunks);

    size_t capacity_;  // samples, a whole number of chunks
    std::vector<float> re_;
    std::vector<float> im_;
};

}  // namespace zum::sim
