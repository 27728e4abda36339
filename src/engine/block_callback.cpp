#include "engine/block_callback.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "protocol/operating_modes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zum::engine {
namespace {

// The fewest frames a frame thread is given: fewer are taken on the acquisition thread alone.
constexpr int32_t kMinFramesPerPart = 8;

constexpr size_t kBlockFloats = 2 * static_cast<size_t>(kBlockSamples);

// The window multiply and the magnitudes are, with the FFT, the whole cost of a frame: both
// run in the widest vectors the processor has, picked at run time, so that a build for the
// baseline instruction set is as fast on the instrument PC as one made for it. The window
// multiply is compiled twice by the compiler (sanitizer builds go without: the clones'
// resolver runs before the sanitizer's run-time is up); the magnitudes pick their own.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZUM_ENGINE_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZUM_ENGINE_SANITIZED 1
#endif
#if defined(__x86_64__) && !defined(_WIN32) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(ZUM_ENGINE_SANITIZED)
#define ZUM_ENGINE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZUM_ENGINE_VECTOR_CLONES
#endif

// frame = time x (w, w): the complex product by the real window value (w, 0) scales I and Q.
ZUM_ENGINE_VECTOR_CLONES void WindowFrame(const float* __restrict time,
                                          const float* __restrict window_iq,
                                          float* __restrict frame, size_t floats) {
    for (size_t j = 0; j < floats; ++j) frame[j] = time[j] * window_iq[j];
}

// row[k] = sqrt(re^2 + im^2) of bin k, the plain way.
void StoreMagnitudesPlain(const float* __restrict spectrum, float* __restrict row, size_t bins) {
    for (size_t k = 0; k < bins; ++k) {
        const float re = spectrum[2 * k];
        const float im = spectrum[2 * k + 1];
        row[k] = std::sqrt(re * re + im * im);
    }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ZUM_ENGINE_VECTOR_MAGNITUDES 1

// The same values eight or four bins at a time. Each sum is the same single addition of the
// two squares as in the plain loop (no contraction, correctly rounded square roots), so the
// values are bit-identical to it. Any alignment, any count (the rest goes the plain way).
__attribute__((target("avx2"))) void StoreMagnitudesAvx2(const float* spectrum, float* row,
                                                         size_t bins) {
    size_t k = 0;
    for (; k + 8 <= bins; k += 8) {
        __m256 a = _mm256_loadu_ps(spectrum + 2 * k);      // re0 im0 re1 im1 | re2 im2 re3 im3
        __m256 b = _mm256_loadu_ps(spectrum + 2 * k + 8);  // re4 im4 re5 im5 | re6 im6 re7 im7
        a = _mm256_mul_ps(a, a);
        b = _mm256_mul_ps(b, b);
        // Pairwise sums within each half: m0 m1 m4 m5 | m2 m3 m6 m7; then in bin order.
        const __m256 sums = _mm256_hadd_ps(a, b);
        const __m256 ordered =
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sums), 0xD8));
        _mm256_storeu_ps(row + k, _mm256_sqrt_ps(ordered));
    }
    StoreMagnitudesPlain(spectrum + 2 * k, row + k, bins - k);
}

void StoreMagnitudesSse2(const float* spectrum, float* row, size_t bins) {
    size_t k = 0;
    for (; k + 4 <= bins; k += 4) {
        __m128 a = _mm_loadu_ps(spectrum + 2 * k);      // re0 im0 re1 im1
        __m128 b = _mm_loadu_ps(spectrum + 2 * k + 4);  // re2 im2 re3 im3
        a = _mm_mul_ps(a, a);
        b = _mm_mul_ps(b, b);
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(row + k, _mm_sqrt_ps(_mm_add_ps(re, im)));
    }
    StoreMagnitudesPlain(spectrum + 2 * k, row + k, bins - k);
}

using StoreMagnitudesFn = void (*)(const float*, float*, size_t);

StoreMagnitudesFn VectorStoreMagnitudes() {
    static const StoreMagnitudesFn chosen =
        __builtin_cpu_supports("avx2") != 0 ? StoreMagnitudesAvx2 : StoreMagnitudesSse2;
    return chosen;
}
#endif

void StoreMagnitudes(const float* spectrum, float* row, size_t bins) {
#if defined(ZUM_ENGINE_VECTOR_MAGNITUDES)
    VectorStoreMagnitudes()(spectrum, row, bins);
#else
    StoreMagnitudesPlain(spectrum, row, bins);
#endif
}

}  // namespace

BlockCallback::BlockCallback(EngineState& engine, AnnotatedMutex& engine_mutex,
                             hardware::AcquisitionDriver& driver, hardware::RecordControl& record,
                             HardwareStatusCheck& status_check)
    : engine_(engine),
      EngineMutex(engine_mutex),
      driver_(driver),
      record_(record),
      status_check_(status_check) {
    // 96 kB made once; without it every block is dropped.
    if (iq_block_.Allocate(kBlockFloats)) std::fill_n(iq_block_.data(), kBlockFloats, 0.0f);
}

void BlockCallback::SetCompletion(MeasurementCompletion* completion) {
    completion_ = completion != nullptr ? completion : &default_completion_;
}

bool BlockCallback::AddObserver(BlockObserver* observer) {
    if (observer == nullptr || observer_count_ == observers_.size()) return false;
    observers_[observer_count_++] = observer;
    return true;
}

void BlockCallback::OnSampleBlock(int /*count*/, int status, int /*offset*/, const float* samples,
                                  const uint8_t* markers) {
    // The library's first and third arguments (block size, offset) are not used: the size is
    // fixed by StartHW, and the engine keeps no stream position of the library's.
    if (samples == nullptr || markers == nullptr || iq_block_.empty()) return;
    std::memcpy(iq_block_.data(), samples, kBlockFloats * sizeof(float));
    std::memcpy(marker_block_.data(), markers, marker_block_.size());
    for (size_t i = 0; i < observer_count_; ++i) observers_[i]->OnBlock(IqBlock());
    if (!engine_.AcquisitionStopped()) ProcessBlock();
    engine_.LatestCallbackStatus.store(status, std::memory_order_relaxed);
}

void BlockCallback::ProcessBlock() {
    if (!EngineMutex.LockOrFail()) return;  // the wait failed: the block is dropped
    const MutexLock engine_lock(EngineMutex, MutexLock::Adopt{});
    // A stop command may have come while the block waited for the lock; the stopped engine
    // takes no more blocks (its commits would send nothing anyway).
    if (engine_.AcquisitionStopped()) return;

    switch (engine_.Assembly().StepStartupSkip()) {
        case FrameAssembly::SkipStep::kDropped:
            return;
        case FrameAssembly::SkipStep::kResynchronise:
            // The sixth block after a start: begin and end packets only, which resynchronise
            // the hardware, then MeasurementRestart.
            record_.Current().SetChangeMask(0);
            record_.CommitRecord();
            return;
        case FrameAssembly::SkipStep::kNone:
            break;
    }

    const uint8_t mode = engine_.Settings().OperatingMode;
    const MeasStatus& status = engine_.Status();
    switch (mode) {
        case protocol::ModeByte(protocol::OperatingMode::kSingleSweep):
        case protocol::ModeByte(protocol::OperatingMode::kContinuousSweep):
        case protocol::ModeByte(protocol::OperatingMode::kFixedList):
            AssembleFrames(mode, status.Test(kSweepDone));
            break;
        case protocol::ModeByte(protocol::OperatingMode::kCalibrationSweep):
            AssembleFrames(mode, status.Test(kSweepDone | kSliceDone));
            break;
        default:
            break;  // dropped: no frame assembly, TimeBuffer untouched
    }
}

void BlockCallback::TakeFrame(ConfigTables& t, int part, int32_t p, float* row) {
    const size_t n = static_cast<size_t>(t.config.fft_length);
    float* frame = part == 0 ? t.frame.data() : t.part_frame[static_cast<size_t>(part - 1)].data();
    float* spectrum =
        part == 0 ? t.spectrum.data() : t.part_spectrum[static_cast<size_t>(part - 1)].data();
    WindowFrame(t.time_buffer.data() + 2 * static_cast<size_t>(p), t.window_iq.data(), frame,
                2 * n);
    t.plan.Execute(frame, spectrum);
    // Only the FFT bins that are output bins, in output-bin order: the detectors' row.
    for (const BinRun& run : t.bin_runs) {
        StoreMagnitudes(spectrum + 2 * static_cast<size_t>(run.fft_first), row + run.first,
                        static_cast<size_t>(run.count));
    }
}

void BlockCallback::TakeFrames(ConfigTables& t, int32_t p, int32_t count) {
    StreamingDetectors& detectors = t.detectors;
    const int32_t s = t.config.frame_step;
    const int32_t first_row = detectors.RowsInTile();
    FrameWorkers* workers = engine_.Workers();
    // A handful of frames is not worth a hand-over.
    const int parts = workers != nullptr && count >= kMinFramesPerPart * 2 ? workers->threads() : 1;
    const auto take = [&](int part) {
        const int32_t begin = static_cast<int32_t>(int64_t{count} * part / parts);
        const int32_t end = static_cast<int32_t>(int64_t{count} * (part + 1) / parts);
        for (int32_t i = begin; i < end; ++i) {
            TakeFrame(t, part, p + i * s, detectors.RowAt(first_row + i));
        }
    };
    if (parts > 1) {
        workers->Run(take);
    } else {
        take(0);
    }
    detectors.AddRows(count);
}

void BlockCallback::AssembleFrames(uint8_t operating_mode, bool suspended) {
    // No configuration in force, or one refused for want of memory: no frame can be taken.
    ConfigTables* tables = engine_.ActiveTables();
    if (tables == nullptr || !engine_.MeasurementReady()) return;

    {
        const int32_t n = tables->config.fft_length;
        const int32_t s = tables->config.frame_step;
        float* time = tables->time_buffer.data();
        std::memcpy(time + 2 * static_cast<size_t>(n - s), iq_block_.data(),
                    kBlockFloats * sizeof(float));

        if (!suspended) {
            FrameAssembly& assembly = engine_.Assembly();
            StreamingDetectors& detectors = tables->detectors;
            const int32_t frames = engine_.FramesPerMeasurement();
            const auto settling_start = [this] {
                int32_t length = 0;
                driver_.Cmd_ExtIO(hardware::kExtIoSettlingStart, nullptr, &length);
            };
            int32_t p =
                assembly.ScanToFrame(0, marker_block_.data(), kBlockSamples, s, settling_start);
            // From the first frame on a frame is due every S samples to the end of the block
            // (the countdowns are spent), up to the frames the measurement still needs: they
            // are taken a tile at a time, and each full tile goes through the detectors.
            while (p < kBlockSamples) {
                // The first frame of a measurement starts every detector afresh (the meters
                // from the states the engine keeps).
                if (assembly.FramesCollected() == 0) detectors.Begin();
                const int32_t due =
                    std::min((kBlockSamples - p + s - 1) / s, frames - assembly.FramesCollected());
                const int32_t count = std::min(due, detectors.TileRows() - detectors.RowsInTile());
                TakeFrames(*tables, p, count);
                p += count * s;
                if (assembly.FramesTaken(count, frames)) {
                    engine_.FlushDetectors();
                    MeasurementComplete(operating_mode);
                    break;  // the rest of the block is not looked at
                }
                if (detectors.TileFull()) engine_.FlushDetectors();
            }
        }
    }

    // The tail goes to the configuration in force now: the completion step may have moved
    // the sweep into another one.
    tables = engine_.ActiveTables();
    if (tables == nullptr) return;
    const int32_t carried = tables->config.carried_samples();
    std::memcpy(tables->time_buffer.data(),
                iq_block_.data() + 2 * static_cast<size_t>(kBlockSamples - carried),
                2 * static_cast<size_t>(carried) * sizeof(float));
}

void BlockCallback::MeasurementComplete(uint8_t operating_mode) {
    if (status_check_.CheckHardwareStatus(operating_mode) == StatusOutcome::kPassed) {
        switch (operating_mode) {
            case protocol::ModeByte(protocol::OperatingMode::kSingleSweep):
            case protocol::ModeByte(protocol::OperatingMode::kContinuousSweep):
                completion_->CompleteSweepMeasurement();
                break;
            case protocol::ModeByte(protocol::OperatingMode::kCalibrationSweep):
                completion_->CompleteCalMeasurement();
                break;
            default:
                completion_->CompleteFixedListMeasurement();
                break;
        }
    }
    // Every completion step ends so (and the restarts of the status check too); doing it here
    // as well keeps a mode whose step does nothing from completing on every following frame.
    engine_.Assembly().Completed();
}

}  // namespace zum::engine
