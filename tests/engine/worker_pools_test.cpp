// The worker pools: the bin split, passes in both arrangements against the direct detectors,
// refused configurations (failed allocations, unusable buffers), a pool that misses its bound,
// the stop, and passes and reconfigurations from two threads under one engine mutex.
#include "engine/worker_pools.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_test_support.h"
#include "platform/console.h"

namespace zum::engine {
namespace {

using platform::Console;
using testing::kConfigs;
using testing::ResultArrays;
using testing::TestConfig;

constexpr auto kGenerous = std::chrono::seconds(60);

TEST(WorkerBins, SplitEveryConfigurationIntoQuartersWithTheRestToWorkerThree) {
    struct Case {
        int32_t bins;
        int32_t counts[4];
    };
    const Case cases[] = {
        {3009, {753, 753, 753, 750}},
        {1669, {418, 418, 418, 415}},
        {211, {53, 53, 53, 52}},
        {5, {2, 2, 1, 0}},  // too few for four quarters: nobody gets a negative count
        {1, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bins);
        int32_t next = 0;
        for (int k = 0; k < kWorkersPerPool; ++k) {
            const BinRange r = WorkerBins(c.bins, k);
            EXPECT_EQ(r.count, c.counts[k]) << "worker " << k;
            if (r.count > 0) {
                EXPECT_EQ(r.first, next) << "worker " << k;
            }
            next += r.count;
        }
        EXPECT_EQ(next, c.bins);
    }
}

// The engine side of one configuration: matrix, bin map, meter states and result arrays.
struct EngineBuffers {
    EngineBuffers(const TestConfig& c, int32_t frame_count, uint32_t seed)
        : config(c),
          frames(frame_count),
          matrix(testing::MagnitudeData(frame_count, c.fft_length, seed)),
          map(testing::MakeBinMap(c.fft_length, c.bin_count)),
          meters(c.bin_count),
          results(c.bin_count) {
        ResetDetectorState();
    }

    void ResetDetectorState() {
        meters.Reset(kMeterTaps[static_cast<size_t>(config.index)], testing::StartLevel());
        results.Fill(ResultArrays::kSentinel);  // in place: the workers hold the pointers
    }

    WorkerConfig Config(uint16_t mask, WorkArrangement arrangement) {
        WorkerConfig w;
        w.matrix = matrix.data();
        w.fft_length = config.fft_length;
        w.frames = frames;
        w.bin_map = map.data();
        w.bin_count = config.bin_count;
        w.mask = mask;
        w.rms_chunk_len = frames / 3;
        w.rms_chunk_count = 3;
        w.qp = testing::QpOf(config.index);
        w.taps = kMeterTaps[static_cast<size_t>(config.index)];
        w.meters = &meters;
        w.results = results.View();
        w.arrangement = arrangement;
        return w;
    }

    const TestConfig config;
    const int32_t frames;
    std::vector<float> matrix;
    std::vector<int32_t> map;
    MeterStateSet meters;
    ResultArrays results;
};

// The results of `mask` computed directly, on one thread, from the reset state.
ResultArrays DirectResults(const TestConfig& c, int32_t frames, uint32_t seed, uint16_t mask) {
    EngineBuffers e(c, frames, seed);
    const WorkerConfig w = e.Config(mask, WorkArrangement::kSeries);
    BinSeries series;
    series.Allocate(c.bin_count, frames);
    for (int32_t b = 0; b < c.bin_count; ++b) {
        for (int32_t r = 0; r < frames; ++r) {
            series.Series(b)[r] = e.matrix[static_cast<size_t>(r) * c.fft_length + e.map[b]];
        }
    }
    DetectorParams p;
    p.mask = mask;
    p.frames = frames;
    p.rms_chunk_len = w.rms_chunk_len;
    p.rms_chunk_count = w.rms_chunk_count;
    p.start_level = testing::StartLevel();
    p.qp = w.qp;
    p.taps = w.taps;
    p.meters = &e.meters;
    p.results = e.results.View();
    SeriesScratch scratch;
    scratch.Allocate(p, BufferAllocator::Heap());
    RunSeriesDetectors(p, series, 0, c.bin_count, scratch);
    return e.results;
}

bool SameResults(const ResultArrays& a, const ResultArrays& b) {
    const auto same = [](const std::vector<float>& x, const std::vector<float>& y) {
        return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * 4) == 0;
    };
    return same(a.peak, b.peak) && same(a.quasi_peak, b.quasi_peak) && same(a.average, b.average) &&
           same(a.rms, b.rms) && same(a.rms_average, b.rms_average);
}

bool Untouched(const ResultArrays& r) {
    for (const auto* v : {&r.peak, &r.quasi_peak, &r.average, &r.rms, &r.rms_average}) {
        for (const float x : *v) {
            if (x != ResultArrays::kSentinel) return false;
        }
    }
    return true;
}

// Runs a completion's two passes, gather then detectors; true when both ran.
bool Complete(WorkerPools& pools) {
    const bool gathered = pools.RunPool(PoolKind::kGather);
    const bool detected = pools.RunPool(PoolKind::kDetector);
    return gathered && detected;
}

TEST(WorkerPools, PassesGiveTheDirectResultsInBothArrangements) {
    struct Case {
        int config;
        int32_t frames;
    };
    for (const Case k : {Case{0, 90}, Case{2, 700}}) {
        for (const WorkArrangement arrangement :
             {WorkArrangement::kFused, WorkArrangement::kSeries}) {
            SCOPED_TRACE(::testing::Message() << "config " << k.config << " arrangement "
                                              << static_cast<int>(arrangement));
            const TestConfig& c = kConfigs[k.config];
            Console console(Console::Mode::kCapture);
            WorkerPools pools(console, testing::StartLevel());
            ASSERT_TRUE(pools.CreateWorkerPools());
            EngineBuffers e(c, k.frames, 7);
            ASSERT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, arrangement)));
            ASSERT_TRUE(Complete(pools));
            EXPECT_TRUE(SameResults(e.results, DirectResults(c, k.frames, 7, kAllDetectors)));
            EXPECT_EQ(console.Captured(), "");
        }
    }
}

// The series arrangement's buffers (series table, scratch) grow with the measurement; the
// fused arrangement's do not.
TEST(WorkerPools, OnlyTheSeriesArrangementsBuffersGrowWithTheMeasurement) {
    const TestConfig& c = kConfigs[2];
    Console console(Console::Mode::kCapture);
    WorkerPools pools(console, testing::StartLevel());
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers shorter(c, 100, 1), longer(c, 1100, 1);
    const auto bytes = [&](EngineBuffers& e, WorkArrangement arrangement) {
        EXPECT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, arrangement)));
        return pools.BufferBytes();
    };
    EXPECT_EQ(bytes(shorter, WorkArrangement::kFused), bytes(longer, WorkArrangement::kFused));
    const size_t table_growth = static_cast<size_t>(c.bin_count) * 1000 * sizeof(float);
    EXPECT_GE(bytes(longer, WorkArrangement::kSeries),
              bytes(shorter, WorkArrangement::kSeries) + table_growth);
}

TEST(WorkerPools, MaskZeroLeavesTheResultsAsTheyWere) {
    Console console(Console::Mode::kCapture);
    WorkerPools pools(console, testing::StartLevel());
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers e(kConfigs[2], 100, 3);
    for (const WorkArrangement arrangement : {WorkArrangement::kFused, WorkArrangement::kSeries}) {
        ASSERT_TRUE(pools.ConfigureWorkers(e.Config(0, arrangement)));
        ASSERT_TRUE(Complete(pools));
        EXPECT_TRUE(Untouched(e.results));
    }
}

// Fails every allocation while `failing` is set.
class SwitchableAllocator : public BufferAllocator {
  public:
    void* Allocate(size_t bytes) override {
        return failing.load() ? nullptr : BufferAllocator::Allocate(bytes);
    }
    std::atomic<bool> failing{true};
};

// Every failed allocation prints the text once; the configuration is refused, so no pass runs
// into a missing buffer, until a later configuration gets all its buffers.
TEST(WorkerPools, FailedAllocationRefusesTheConfigurationUntilOneSucceeds) {
    struct Case {
        WorkArrangement arrangement;
        size_t lines;  // series table + 8 scratch arrays per detector worker; or 8 scratches
    };
    for (const Case k :
         {Case{WorkArrangement::kSeries, 1 + 4 * 8}, Case{WorkArrangement::kFused, 8}}) {
        SCOPED_TRACE(static_cast<int>(k.arrangement));
        Console console(Console::Mode::kCapture);
        SwitchableAllocator allocator;
        WorkerPoolOptions options;
        options.allocator = &allocator;
        WorkerPools pools(console, testing::StartLevel(), options);
        ASSERT_TRUE(pools.CreateWorkerPools());
        EngineBuffers e(kConfigs[2], 100, 3);

        EXPECT_FALSE(pools.ConfigureWorkers(e.Config(kAllDetectors, k.arrangement)));
        EXPECT_EQ(console.Count("Not Enough Mem!\n"), k.lines);
        EXPECT_FALSE(pools.configured());
        EXPECT_FALSE(pools.RunPool(PoolKind::kGather));
        EXPECT_FALSE(pools.RunPool(PoolKind::kDetector));
        EXPECT_TRUE(Untouched(e.results));
        EXPECT_EQ(pools.BufferBytes(), 0u);

        allocator.failing = false;
        ASSERT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, k.arrangement)));
        ASSERT_TRUE(Complete(pools));
        EXPECT_TRUE(SameResults(e.results, DirectResults(kConfigs[2], 100, 3, kAllDetectors)));
        EXPECT_EQ(console.Count("Not Enough Mem!\n"), k.lines);
    }
}

// A configuration whose buffers the workers could not use is refused without a pass.
TEST(WorkerPools, UnusableConfigurationIsRefused) {
    Console console(Console::Mode::kCapture);
    WorkerPools pools(console, testing::StartLevel());
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers e(kConfigs[2], 50, 3);
    std::vector<int32_t> bad_map = e.map;
    bad_map[7] = kConfigs[2].fft_length;
    MeterStateSet small_meters(10);
    struct Case {
        const char* what;
        void (*spoil)(WorkerConfig&, std::vector<int32_t>&, MeterStateSet&);
    };
    const Case cases[] = {
        {"no matrix", [](WorkerConfig& w, auto&, auto&) { w.matrix = nullptr; }},
        {"no frames", [](WorkerConfig& w, auto&, auto&) { w.frames = 0; }},
        {"bin outside the matrix",
         [](WorkerConfig& w, auto& map, auto&) { w.bin_map = map.data(); }},
        {"no RMS array", [](WorkerConfig& w, auto&, auto&) { w.results.rms = nullptr; }},
        {"too few meter states", [](WorkerConfig& w, auto&, auto& m) { w.meters = &m; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, WorkArrangement::kFused)));
        WorkerConfig w = e.Config(kAllDetectors, WorkArrangement::kFused);
        k.spoil(w, bad_map, small_meters);
        EXPECT_FALSE(pools.ConfigureWorkers(w));
        EXPECT_FALSE(pools.RunPool(PoolKind::kDetector));
    }
    EXPECT_TRUE(Untouched(e.results));
}

// Holds one worker back at the start of its pass until the test lets it go.
class Gate {
  public:
    void Hold() {
        std::unique_lock<std::mutex> open_lock(mutex_);
        opened_.wait(open_lock, [this] { return open_; });
    }
    void Open() {
        {
            const std::lock_guard<std::mutex> open_lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

  private:
    std::mutex mutex_;  // guards open_
    std::condition_variable opened_;
    bool open_ = false;
};

// A pool that misses its bound is reported once, and RunPool waits for the late worker: it
// returns only after that worker's bins are done, so nothing is read while it still writes.
TEST(WorkerPools, LatePoolIsReportedOnceAndWaitedFor) {
    Console console(Console::Mode::kCapture);
    Gate gate;
    WorkerPoolOptions options;
    options.pass_bound_ms = 50;
    options.before_pass = [&gate](PoolKind pool, int worker) {
        if (pool == PoolKind::kDetector && worker == 2) gate.Hold();
    };
    WorkerPools pools(console, testing::StartLevel(), options);
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers e(kConfigs[2], 200, 5);
    ASSERT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, WorkArrangement::kFused)));

    std::future<bool> pass =
        std::async(std::launch::async, [&pools] { return pools.RunPool(PoolKind::kDetector); });
    const char* line = "RunPool: DetectorPool not done within 50 ms, waiting\n";
    ASSERT_TRUE(console.WaitFor(line, kGenerous));
    // The held worker cannot have finished, so RunPool must still be waiting for it.
    EXPECT_EQ(pass.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    gate.Open();
    EXPECT_TRUE(pass.get());
    EXPECT_EQ(console.Count(line), 1u);
    const BinRange late_bins = WorkerBins(kConfigs[2].bin_count, 2);
    EXPECT_NE(e.results.rms[static_cast<size_t>(late_bins.first + late_bins.count - 1)],
              ResultArrays::kSentinel);
    EXPECT_TRUE(SameResults(e.results, DirectResults(kConfigs[2], 200, 5, kAllDetectors)));
}

TEST(WorkerPools, DestroyStopsTheWorkersAndRefusesEverythingAfter) {
    Console console(Console::Mode::kCapture);
    WorkerPools pools(console, testing::StartLevel());
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers e(kConfigs[2], 50, 3);
    ASSERT_TRUE(pools.ConfigureWorkers(e.Config(kAllDetectors, WorkArrangement::kSeries)));
    ASSERT_TRUE(Complete(pools));
    pools.DestroyWorkerPools();  // the workers are idle in their start waits
    EXPECT_FALSE(pools.RunPool(PoolKind::kGather));
    EXPECT_FALSE(pools.ConfigureWorkers(e.Config(kAllDetectors, WorkArrangement::kSeries)));
    EXPECT_EQ(pools.BufferBytes(), 0u);
    pools.DestroyWorkerPools();
    EXPECT_FALSE(pools.CreateWorkerPools());

    WorkerPools never_created(console, testing::StartLevel());
    EXPECT_FALSE(never_created.RunPool(PoolKind::kDetector));
}

// The acquisition thread completes measurements while a command thread changes the mask and
// the arrangement, both under one engine mutex as in the server: every completed pass gives
// the direct results of the mask in force (and the sanitizer builds see no race).
TEST(WorkerPools, CompletionsAndReconfigurationsFromTwoThreads) {
    const TestConfig& c = kConfigs[2];
    constexpr int32_t kFrames = 120;
    constexpr uint32_t kSeed = 9;
    const uint16_t masks[] = {kAllDetectors, kPeakBit, kQuasiPeakBit | kRmsBit, kAverageBit};
    std::vector<ResultArrays> expected;
    for (const uint16_t mask : masks) expected.push_back(DirectResults(c, kFrames, kSeed, mask));

    Console console(Console::Mode::kCapture);
    WorkerPools pools(console, testing::StartLevel());
    ASSERT_TRUE(pools.CreateWorkerPools());
    EngineBuffers e(c, kFrames, kSeed);
    std::mutex engine_mutex;  // EngineMutex: guards the pools and the engine buffers
    size_t mask_in_force = 0;
    ASSERT_TRUE(pools.ConfigureWorkers(e.Config(masks[0], WorkArrangement::kFused)));

    std::atomic<int> mismatches{0};
    std::thread acquisition([&] {
        for (int i = 0; i < 40; ++i) {
            const std::lock_guard<std::mutex> engine_lock(engine_mutex);
            e.ResetDetectorState();
            if (!Complete(pools) || !SameResults(e.results, expected[mask_in_force])) {
                ++mismatches;
            }
        }
    });
    std::thread command([&] {
        for (int i = 1; i <= 40; ++i) {
            const std::lock_guard<std::mutex> engine_lock(engine_mutex);
            mask_in_force = static_cast<size_t>(i) % 4;
            const WorkArrangement arrangement =
                i % 3 == 0 ? WorkArrangement::kSeries : WorkArrangement::kFused;
            if (!pools.ConfigureWorkers(e.Config(masks[mask_in_force], arrangement))) {
                ++mismatches;
            }
        }
    });
    acquisition.join();
    command.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace zum::engine
