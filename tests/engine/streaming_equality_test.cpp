// The measurement as the block callback takes it, frame by frame through the streaming
// detectors, against the batch path on the same sample stream: every frame of the
// measurement windowed and transformed with the engine's own plan into a magnitude matrix of
// all N bins, gathered through the bin map, and the batch detectors run on the whole of it.
// All five detectors, bit for bit, in the three configurations, on a tone, noise and a pulse
// train, with measurement times that are not whole RMS intervals; each case measures twice in
// a row (the second either carries the meter states over or follows a FIFO-full restart).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "engine_state_fixture.h"
#include "engine_test_support.h"
#include "reference/batch_detectors.h"

namespace zum::engine {
namespace {

using testing::Block;
using testing::EngineRig;

enum class Input { kTone, kNoise, kPulses };

constexpr int32_t kMarkerAt = 100;  // every block's sync marker (not on any frame grid)

// Block `index` of the stream: its samples and a marker at kMarkerAt.
Block MakeBlock(Input input, int32_t index) {
    Block block = Block::Noise(static_cast<uint32_t>(1000 + index));
    for (int32_t k = 0; k < kBlockSamples; ++k) {
        const double t = static_cast<double>(index) * kBlockSamples + k;
        float& i = block.iq[2 * static_cast<size_t>(k)];
        float& q = block.iq[2 * static_cast<size_t>(k) + 1];
        switch (input) {
            case Input::kTone: {
                // 7.3 bins of configuration 2 above the centre, over a faint noise floor.
                const double phase = 2.0 * std::numbers::pi * 0.0285 * t;
                i = 0.01f * i + static_cast<float>(0.3 * std::cos(phase));
                q = 0.01f * q + static_cast<float>(0.3 * std::sin(phase));
                break;
            }
            case Input::kNoise:
                break;
            case Input::kPulses:
                // One impulse every 3001 samples on a faint floor: the quasi-peak charges
                // and discharges, the meters ring.
                i *= 0.001f;
                q *= 0.001f;
                if (static_cast<int64_t>(t) % 3001 == 17) i += 2.0f;
                break;
        }
    }
    return block.MarkAt(kMarkerAt);
}

struct Results {
    std::vector<float> peak, quasi_peak, average, rms, rms_average;
};

Results Copy(const EngineState& e, int32_t bins) {
    const auto take = [bins](const std::array<float, kMaxBinCount>& a) {
        return std::vector<float>(a.begin(), a.begin() + bins);
    };
    return {take(e.PeakLin), take(e.QpLin), take(e.AvLin), take(e.RmsLin), take(e.RmsAvLin)};
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The batch path over the stream: frames at stream positions q0 + r S (the frame at q covers
// samples q - (N - S) .. q + S - 1, zeros before the stream), windowed and transformed with
// the engine's plan, every magnitude of the N bins into the matrix.
class BatchReference {
  public:
    BatchReference(EngineState& engine, int config)
        : engine_(engine),
          t_(engine.Tables(config)),
          meters_(t_.config.bin_count),
          results_(t_.config.bin_count) {
        frame_.Allocate(2 * static_cast<size_t>(t_.config.fft_length));
        spectrum_.Allocate(2 * static_cast<size_t>(t_.config.fft_length));
        // Meter states at the steady state, as a restart leaves them.
        meters_.Reset(kMeterTaps[static_cast<size_t>(t_.config.index)], engine_.InitLevel());
    }

    Results Measure(const std::vector<std::complex<float>>& stream, int64_t q0) {
        const int32_t n = t_.config.fft_length;
        const int32_t s = t_.config.frame_step;
        const int32_t m = engine_.FramesPerMeasurement();
        std::vector<float> matrix(static_cast<size_t>(m) * static_cast<size_t>(n));
        for (int32_t r = 0; r < m; ++r) {
            const int64_t first = q0 + static_cast<int64_t>(r) * s - (n - s);
            for (int32_t k = 0; k < n; ++k) {
                const int64_t at = first + k;
                const std::complex<float> x =
                    at < 0 ? std::complex<float>{} : stream[static_cast<size_t>(at)];
                frame_[2 * static_cast<size_t>(k)] = x.real() * t_.window_iq[2 * size_t(k)];
                frame_[2 * static_cast<size_t>(k) + 1] = x.imag() * t_.window_iq[2 * size_t(k) + 1];
            }
            t_.plan.Execute(frame_.data(), spectrum_.data());
            for (int32_t k = 0; k < n; ++k) {
                const float re = spectrum_[2 * static_cast<size_t>(k)];
                const float im = spectrum_[2 * static_cast<size_t>(k) + 1];
                matrix[static_cast<size_t>(r) * static_cast<size_t>(n) + static_cast<size_t>(k)] =
                    std::sqrt(re * re + im * im);
            }
        }
        DetectorParams p;
        p.mask = kAllDetectors;
        p.frames = m;
        p.rms_chunk_len = engine_.RmsChunkLen();
        p.rms_chunk_count = engine_.RmsChunkCount();
        p.start_level = engine_.InitLevel();
        p.qp = t_.qp;
        p.taps = kMeterTaps[static_cast<size_t>(t_.config.index)];
        p.meters = &meters_;
        p.results = results_.View();
        testing::RunBatchDetectors(p, matrix, n, t_.bin_map);
        return {results_.peak, results_.quasi_peak, results_.average, results_.rms,
                results_.rms_average};
    }

  private:
    EngineState& engine_;
    ConfigTables& t_;
    MeterStateSet meters_;
    testing::ResultArrays results_;
    AlignedBuffer<float> frame_;
    AlignedBuffer<float> spectrum_;
};

int64_t RoundUp(int64_t v, int64_t step) {
    return (v + step - 1) / step * step;
}

// Frame steps a countdown of `samples` takes.
int64_t Steps(int32_t samples, int32_t step) {
    return samples > 0 ? (samples + step - 1) / step : 0;
}

TEST(StreamingEquality, TheBlockCallbackMeasuresBitForBitWhatTheBatchPathGives) {
    struct Case {
        int config;
        uint16_t meas_time_ms;  // not a whole number of RMS intervals
    };
    // 3600 frames (1.5 intervals of 2400), 5040 (1.05 of 4800), 7680 (1.5 of 5120).
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the batch reference of the wide configurations takes minutes:
    // the narrow one alone still runs every input with every count of frame threads, which
    // is what shows a race between them. The other builds compare all three.
    const Case cases[] = {{2, 15}};
#else
    const Case cases[] = {{0, 150}, {1, 105}, {2, 15}};
#endif
    // The frame threads of each run in turn: the acquisition thread alone (the small tile),
    // and two to four threads sharing frames and bin blocks (a block's frames per tile).
    const int thread_counts[] = {1, 3, 2, 4};
    int run = 0;
    for (const Case& c : cases) {
        for (const Input input : {Input::kTone, Input::kNoise, Input::kPulses}) {
            for (const bool fifo_full_first : {false, true}) {
                if (fifo_full_first && input != Input::kNoise) continue;
                const int threads = thread_counts[run++ % 4];
                SCOPED_TRACE(::testing::Message()
                             << "configuration " << c.config << ", input "
                             << static_cast<int>(input) << (fifo_full_first ? ", FIFO-full" : "")
                             << ", " << threads << " threads");
                EngineOptions options;
                options.plan_effort = FftPlan::Effort::kEstimate;
                options.frame_threads = threads;
                EngineRig rig(options);
                ASSERT_TRUE(rig.engine.CreateWorkerPools());
                rig.SetMask(kAllDetectors);
                rig.Measure(4, c.config, c.meas_time_ms);
                const ConfigTables& t = rig.engine.Tables(c.config);
                const int32_t s = t.config.frame_step;
                const int32_t bins = t.config.bin_count;
                const int32_t m = rig.engine.FramesPerMeasurement();
                ASSERT_NE(m % rig.engine.RmsChunkLen(), 0);
                if (fifo_full_first) {
                    rig.driver.status_answers.push_back({true, 4, kStatusFifoFull});
                }
                std::vector<Results> measured;
                rig.completion.step = [&] {
                    rig.engine.FlushDetectors();
                    rig.engine.FinishDetectors();
                    measured.push_back(Copy(rig.engine, bins));
                };

                // The stream, block by block, until the two measurements are complete.
                std::vector<std::complex<float>> stream;
                int32_t blocks = 0;
                while (rig.completion.count < (fifo_full_first ? 1 : 2)) {
                    const Block block = MakeBlock(input, blocks);
                    for (int32_t k = 0; k < kBlockSamples; ++k) stream.push_back(block.At(k));
                    rig.Feed(block);
                    ASSERT_LT(++blocks, 400) << "the measurements never completed";
                }

                // Where the batch path takes its frames: the first measurement after block
                // 0's marker, arming and settling; the next at the marker of the block after
                // the one its predecessor completed in (after a FIFO-full with a new settling).
                BatchReference reference(rig.engine, c.config);
                const int64_t first_q0 =
                    RoundUp(kMarkerAt, s) +
                    (Steps(rig.engine.ArmSamples(), s) + Steps(rig.engine.SettleSamples(), s)) * s;
                const int64_t first_last = first_q0 + static_cast<int64_t>(m - 1) * s;
                const int64_t next_block = first_last / kBlockSamples + 1;
                const int64_t second_q0 =
                    next_block * kBlockSamples + RoundUp(kMarkerAt, s) +
                    (fifo_full_first ? Steps(rig.engine.SettleSamples(), s) * s : 0);

                // The engine discards a measurement that found the FIFO full; the next starts
                // from reset meters, as the reference's do.
                std::vector<Results> expected;
                if (!fifo_full_first) expected.push_back(reference.Measure(stream, first_q0));
                expected.push_back(reference.Measure(stream, second_q0));

                ASSERT_EQ(measured.size(), expected.size());
                for (size_t k = 0; k < measured.size(); ++k) {
                    SCOPED_TRACE(::testing::Message() << "measurement " << k);
                    EXPECT_TRUE(SameBits(measured[k].peak, expected[k].peak));
                    EXPECT_TRUE(SameBits(measured[k].quasi_peak, expected[k].quasi_peak));
                    EXPECT_TRUE(SameBits(measured[k].average, expected[k].average));
                    EXPECT_TRUE(SameBits(measured[k].rms, expected[k].rms));
                    EXPECT_TRUE(SameBits(measured[k].rms_average, expected[k].rms_average));
                    // Not two untouched arrays: the levels are the signal's.
                    EXPECT_NE(measured[k].peak[static_cast<size_t>(bins / 2)],
                              static_cast<float>(rig.engine.InitLevel()));
                }
            }
        }
    }
}

}  // namespace
}  // namespace zum::engine
