// The completion work of a measurement: the gather and all five detectors, per analysis
// configuration, for a 100 ms and a 1 s measurement.
//
//   pools_fused           the engine's arrangement on the worker pools (the figure that counts)
//   pools_fused_baseline  the same with the baseline build of the fused pass (processors
//                         without AVX2)
//   pools_series          the reference arrangement (gather into series, then series detectors)
//   core_fused            the fused pass over all bins on one core
//   core_series           the reference arrangement on one core
//
// Counters: x_real_time = measurement duration / completion time (printed with a "/s" suffix);
// matrix_MiB, workers_MiB and buffers_MiB = the measurement buffers (magnitude matrix; series
// table and worker scratch; their sum), the peak the configuration holds while it measures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/bin_series.h"
#include "engine/detectors.h"
#include "engine/fused_detectors.h"
#include "engine/magnitude_matrix.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"
#include "engine/worker_pools.h"
#include "platform/console.h"

namespace zum::engine {
namespace {

struct BenchConfig {
    int index;
    int32_t fft_length;
    int32_t bin_count;
    int32_t frames_per_100ms;  // FramesPerMeasurement at 100 ms
    int32_t rms_chunk_len;
};

constexpr BenchConfig kConfigs[3] = {
    {0, 4096, 3009, 2400, 2400},
    {1, 2048, 1669, 4800, 4800},
    {2, 256, 211, 51200, 5120},
};

constexpr double kStartLevel = 0.031622776601683794;  // InitLevel at a level offset of 0 dB

// A measurement's engine buffers with noise-like magnitudes, a tone and sparse impulses.
struct Measurement {
    Measurement(const BenchConfig& c, int32_t frames)
        : config(c),
          map(static_cast<size_t>(c.bin_count)),
          meters(c.bin_count),
          peak(map.size()),
          quasi_peak(map.size()),
          average(map.size()),
          rms(map.size()),
          rms_average(map.size()) {
        const int32_t half = (c.bin_count - 1) / 2;
        for (int32_t i = 0; i < c.bin_count; ++i) {
            map[static_cast<size_t>(i)] = ((i - half) % c.fft_length + c.fft_length) % c.fft_length;
        }
        matrix.Allocate(frames, c.fft_length);
        uint32_t x = 12345;
        for (int32_t r = 0; r < frames; ++r) {
            float* row = matrix.Row(r);
            for (int32_t k = 0; k < c.fft_length; ++k) {
                x = x * 1664525u + 1013904223u;
                float v = 0.02f * static_cast<float>(x >> 8) / 16777216.0f;
                if (k == 5) v += 0.5f;
                if ((x & 0xfff) == 7) v += 10.0f;
                row[k] = v;
            }
        }
        meters.Reset(kMeterTaps[static_cast<size_t>(c.index)], kStartLevel);
    }

    WorkerConfig Config(WorkArrangement arrangement) {
        WorkerConfig w;
        w.matrix = matrix.data();
        w.fft_length = config.fft_length;
        w.frames = matrix.frames();
        w.bin_map = map.data();
        w.bin_count = config.bin_count;
        w.mask = kAllDetectors;
        w.rms_chunk_len = config.rms_chunk_len;
        w.rms_chunk_count = matrix.frames() / config.rms_chunk_len;
        w.qp = ComputeQpCoefficients(192000.0f, 6144000.0f)[static_cast<size_t>(config.index)];
        w.taps = kMeterTaps[static_cast<size_t>(config.index)];
        w.meters = &meters;
        w.results = {peak.data(), quasi_peak.data(), average.data(), rms.data(),
                     rms_average.data()};
        w.arrangement = arrangement;
        return w;
    }

    DetectorParams Params() {
        const WorkerConfig w = Config(WorkArrangement::kFused);
        DetectorParams p;
        p.mask = w.mask;
        p.frames = w.frames;
        p.rms_chunk_len = w.rms_chunk_len;
        p.rms_chunk_count = w.rms_chunk_count;
        p.start_level = kStartLevel;
        p.qp = w.qp;
        p.taps = w.taps;
        p.meters = &meters;
        p.results = w.results;
        return p;
    }

    const BenchConfig config;
    MagnitudeMatrix matrix;
    std::vector<int32_t> map;
    MeterStateSet meters;
    std::vector<float> peak, quasi_peak, average, rms, rms_average;
};

void SetCounters(benchmark::State& state, double measurement_s, size_t matrix_bytes,
                 size_t worker_bytes) {
    const double mib = 1024.0 * 1024.0;
    state.counters["x_real_time"] = benchmark::Counter(
        measurement_s * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["matrix_MiB"] = static_cast<double>(matrix_bytes) / mib;
    state.counters["workers_MiB"] = static_cast<double>(worker_bytes) / mib;
    state.counters["buffers_MiB"] = static_cast<double>(matrix_bytes + worker_bytes) / mib;
}

// Arguments: configuration, measurement time in ms.
void Pools(benchmark::State& state, WorkArrangement arrangement, FusedIsa isa) {
    const BenchConfig& c = kConfigs[state.range(0)];
    const int32_t ms = static_cast<int32_t>(state.range(1));
    Measurement m(c, c.frames_per_100ms * ms / 100);
    platform::Console console(platform::Console::Mode::kCapture);
    WorkerPoolOptions options;
    options.isa = isa;
    WorkerPools pools(console, kStartLevel, options);
    if (!pools.CreateWorkerPools() || !pools.ConfigureWorkers(m.Config(arrangement))) {
        state.SkipWithError("worker pools not available");
        return;
    }
    for (auto _ : state) {
        pools.RunPool(PoolKind::kGather);
        pools.RunPool(PoolKind::kDetector);
        benchmark::DoNotOptimize(m.rms_average.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, ms / 1000.0, m.matrix.bytes(), pools.BufferBytes());
}

void OneCore(benchmark::State& state, WorkArrangement arrangement) {
    const BenchConfig& c = kConfigs[state.range(0)];
    const int32_t ms = static_cast<int32_t>(state.range(1));
    Measurement m(c, c.frames_per_100ms * ms / 100);
    const DetectorParams p = m.Params();
    FusedScratch fused;
    SeriesScratch scratch;
    BinSeries series;
    size_t worker_bytes = 0;
    if (arrangement == WorkArrangement::kFused) {
        fused.Allocate(c.bin_count, BufferAllocator::Heap());
        worker_bytes = fused.bytes();
    } else {
        series.Allocate(c.bin_count, p.frames);
        scratch.Allocate(p, BufferAllocator::Heap());
        worker_bytes = series.bytes() + scratch.bytes();
    }
    const MatrixInput input{m.matrix.data(), c.fft_length, m.map.data()};
    const FusedIsa isa = BestFusedIsa();
    for (auto _ : state) {
        if (arrangement == WorkArrangement::kFused) {
            RunFusedDetectors(p, input, 0, c.bin_count, fused, isa);
        } else {
            for (int32_t b = 0; b < c.bin_count; ++b) {
                const float* column = m.matrix.data() + m.map[static_cast<size_t>(b)];
                float* s = series.Series(b);
                for (int32_t r = 0; r < p.frames; ++r) {
                    s[r] = column[static_cast<size_t>(r) * static_cast<size_t>(c.fft_length)];
                }
            }
            RunSeriesDetectors(p, series, 0, c.bin_count, scratch);
        }
        benchmark::DoNotOptimize(m.rms_average.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state, ms / 1000.0, m.matrix.bytes(), worker_bytes);
}

void Arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"config", "ms"});
    for (int config = 0; config < 3; ++config) {
        for (int ms : {100, 1000}) b->Args({config, ms});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(Pools, pools_fused, WorkArrangement::kFused, BestFusedIsa())->Apply(Arguments);
BENCHMARK_CAPTURE(Pools, pools_fused_baseline, WorkArrangement::kFused, FusedIsa::kBaseline)
    ->Apply(Arguments);
BENCHMARK_CAPTURE(Pools, pools_series, WorkArrangement::kSeries, BestFusedIsa())->Apply(Arguments);
BENCHMARK_CAPTURE(OneCore, core_fused, WorkArrangement::kFused)->Apply(Arguments);
BENCHMARK_CAPTURE(OneCore, core_series, WorkArrangement::kSeries)->Apply(Arguments);

}  // namespace
}  // namespace zum::engine

BENCHMARK_MAIN();
