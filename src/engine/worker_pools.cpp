#include "engine/worker_pools.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <span>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/worker_event.h"

namespace zum::engine {
namespace {

constexpr std::chrono::milliseconds kStartWait{1000};

const char* PoolName(PoolKind pool) {
    return pool == PoolKind::kGather ? "GatherPool" : "DetectorPool";
}

}  // namespace

struct WorkerPools::Worker {
    Worker(PoolKind p, int k) : pool(p), index(k) {}

    const PoolKind pool;
    const int index;
    WorkerEvent start;
    WorkerEvent done;
    std::atomic<bool> running{true};
    std::thread thread;
    // Written by ConfigureWorkers while the worker is idle; used by it during a pass.
    BinRange bins{};
    SeriesScratch series_scratch;
    FusedScratch fused_scratch;
};

BinRange WorkerBins(int32_t bin_count, int worker) {
    if (bin_count <= 0 || worker < 0 || worker >= kWorkersPerPool) return {};
    const auto g = static_cast<int32_t>(std::ceil(static_cast<float>(bin_count) * 0.25f));
    BinRange range;
    range.first = std::min(worker * g, bin_count);
    const int32_t left = bin_count - range.first;
    range.count = worker == kWorkersPerPool - 1 ? left : std::min(g, left);
    return range;
}

WorkerPools::WorkerPools(platform::Console& console, double start_level, WorkerPoolOptions options)
    : console_(console),
      start_level_(start_level),
      options_(std::move(options)),
      allocator_(options_.allocator != nullptr ? *options_.allocator : BufferAllocator::Heap()),
      isa_(options_.isa.has_value() && FusedIsaAvailable(*options_.isa) ? *options_.isa
                                                                        : BestFusedIsa()) {}

WorkerPools::~WorkerPools() {
    DestroyWorkerPools();
}

bool WorkerPools::CreateWorkerPools() {
    if (created_ || destroyed_) return created_ && !destroyed_;
    for (int pool = 0; pool < 2; ++pool) {
        for (int k = 0; k < kWorkersPerPool; ++k) {
            auto worker = std::make_unique<Worker>(static_cast<PoolKind>(pool), k);
            try {
                worker->thread = std::thread([this, w = worker.get()] { WorkerMain(*w); });
            } catch (const std::system_error&) {
                console_.Printf("CreateWorkerPools: cannot start a worker thread\n");
                created_ = true;  // so that DestroyWorkerPools stops the threads started
                DestroyWorkerPools();
                return false;
            }
            workers_[static_cast<size_t>(pool)][static_cast<size_t>(k)] = std::move(worker);
        }
    }
    created_ = true;
    return true;
}

void WorkerPools::WorkerMain(Worker& worker) {
    while (worker.running.load(std::memory_order_acquire)) {
        // The 1000 ms bound lets a worker notice a stop even if its wake-up were lost.
        if (!worker.start.WaitFor(kStartWait)) continue;
        if (!worker.running.load(std::memory_order_acquire)) break;
        if (options_.before_pass) options_.before_pass(worker.pool, worker.index);
        RunPass(worker);
        // Start is reset before done is set, so the next RunPool's start cannot be lost.
        worker.start.Reset();
        worker.done.Set();
    }
}

void WorkerPools::RunPass(Worker& worker) {
    const BinRange bins = worker.bins;
    if (bins.count <= 0) return;
    if (config_.arrangement == WorkArrangement::kFused) {
        const MatrixInput input{config_.matrix, config_.fft_length, config_.bin_map};
        RunFusedDetectors(params_, input, bins.first, bins.count, worker.fused_scratch, isa_);
        return;
    }
    if (worker.pool == PoolKind::kGather) {
        // The transpose: series[b][r] = matrix[r x N + BinMap[b]].
        const size_t n = static_cast<size_t>(config_.fft_length);
        const size_t frames = static_cast<size_t>(config_.frames);
        for (int32_t b = bins.first; b < bins.first + bins.count; ++b) {
            const float* column = config_.matrix + config_.bin_map[b];
            float* series = series_.Series(b);
            for (size_t r = 0; r < frames; ++r) series[r] = column[r * n];
        }
        return;
    }
    RunSeriesDetectors(params_, series_, bins.first, bins.count, worker.series_scratch);
}

bool WorkerPools::Usable(const WorkerConfig& c) {
    if (c.matrix == nullptr || c.bin_map == nullptr) return false;
    if (c.fft_length <= 0 || c.frames <= 0 || c.bin_count <= 0) return false;
    for (int32_t b = 0; b < c.bin_count; ++b) {
        if (c.bin_map[b] < 0 || c.bin_map[b] >= c.fft_length) return false;
    }
    const uint16_t mask = c.mask;
    const DetectorResults& r = c.results;
    if (PeakRuns(mask) && r.peak == nullptr) return false;
    if ((mask & kQuasiPeakBit) != 0 && r.quasi_peak == nullptr) return false;
    if ((mask & kAverageBit) != 0 && r.average == nullptr) return false;
    if ((mask & kRmsBit) != 0 && r.rms == nullptr) return false;
    if ((mask & kRmsAverageBit) != 0 && r.rms_average == nullptr) return false;
    if ((mask & (kQuasiPeakBit | kAverageBit | kRmsAverageBit)) != 0) {
        if (c.meters == nullptr || c.meters->bin_count() < c.bin_count) return false;
    }
    return true;
}

bool WorkerPools::ConfigureWorkers(const WorkerConfig& config) {
    // The old buffers go first, so that old and new never have to fit side by side.
    configured_ = false;
    ReleaseBuffers();
    if (!created_ || destroyed_ || !Usable(config)) return false;

    config_ = config;
    params_ = DetectorParams{};
    params_.mask = config.mask;
    params_.frames = config.frames;
    params_.rms_chunk_len = config.rms_chunk_len;
    params_.rms_chunk_count = config.rms_chunk_count;
    params_.start_level = start_level_;
    params_.qp = config.qp;
    params_.taps = config.taps;
    params_.meters = config.meters;
    params_.results = config.results;
    for (int k = 0; k < kWorkersPerPool; ++k) {
        const BinRange quarter = WorkerBins(config.bin_count, k);
        BinRange& gather = workers_[0][static_cast<size_t>(k)]->bins;
        BinRange& detect = workers_[1][static_cast<size_t>(k)]->bins;
        if (config.arrangement == WorkArrangement::kFused) {
            // The fused detector pass runs on all eight threads: in each quarter the gather
            // pool's worker takes the first half, the detector pool's worker the rest.
            gather = BinRange{quarter.first, (quarter.count + 1) / 2};
            detect = BinRange{quarter.first + gather.count, quarter.count - gather.count};
        } else {
            gather = quarter;
            detect = quarter;
        }
    }

    // A configuration whose buffers cannot all be made is refused as a whole: a worker with a
    // missing buffer must never run, and the engine assembles no frames for a configuration
    // the workers cannot reduce.
    if (!AllocateBuffers()) {
        ReleaseBuffers();
        return false;
    }
    configured_ = true;
    return true;
}

bool WorkerPools::AllocateBuffers() {
    int failures = 0;
    if (config_.arrangement == WorkArrangement::kSeries) {
        if (!series_.Allocate(config_.bin_count, config_.frames, allocator_)) ++failures;
        for (auto& worker : workers_[static_cast<size_t>(PoolKind::kDetector)]) {
            failures += worker->series_scratch.Allocate(params_, allocator_);
        }
    } else {
        for (auto& pool : workers_) {
            for (auto& worker : pool) {
                if (!worker->fused_scratch.Allocate(worker->bins.count, allocator_)) ++failures;
            }
        }
    }
    for (int i = 0; i < failures; ++i) console_.Printf("Not Enough Mem!\n");
    return failures == 0;
}

void WorkerPools::ReleaseBuffers() {
    series_.Reset();
    for (auto& pool : workers_) {
        for (auto& worker : pool) {
            if (!worker) continue;
            worker->series_scratch.Reset();
            worker->fused_scratch.Reset();
        }
    }
}

size_t WorkerPools::BufferBytes() const {
    size_t bytes = series_.bytes();
    for (const auto& pool : workers_) {
        for (const auto& worker : pool) {
            if (!worker) continue;
            bytes += worker->series_scratch.bytes() + worker->fused_scratch.bytes();
        }
    }
    return bytes;
}

bool WorkerPools::RunPool(PoolKind pool) {
    if (!created_ || destroyed_ || !configured_) return false;
    const bool fused = config_.arrangement == WorkArrangement::kFused;
    if (pool == PoolKind::kGather && fused) return true;  // gathered by the detector pass

    // The workers of this pass, in a fixed array: a pass allocates nothing.
    std::array<Worker*, size_t{2} * kWorkersPerPool> pass{};
    size_t n = 0;
    for (auto& worker : workers_[static_cast<size_t>(pool)]) pass[n++] = worker.get();
    if (fused) {
        for (auto& worker : workers_[static_cast<size_t>(PoolKind::kGather)]) {
            pass[n++] = worker.get();
        }
    }
    const auto workers = std::span<Worker* const>(pass.data(), n);
    for (Worker* worker : workers) {
        worker->done.Reset();
        worker->start.Set();
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.pass_bound_ms);
    bool late = false;
    for (Worker* worker : workers) {
        if (!worker->done.WaitUntil(deadline)) late = true;
    }
    if (late) {
        // A late worker may still write its bins of the series or the results: report it once
        // and wait for it, so that nothing it touches is read or reused before it is done.
        console_.Printf("RunPool: %s not done within %u ms, waiting\n", PoolName(pool),
                        options_.pass_bound_ms);
        for (Worker* worker : workers) worker->done.Wait();
    }
    return true;
}

void WorkerPools::DestroyWorkerPools() {
    if (destroyed_) return;
    destroyed_ = true;
    configured_ = false;
    for (auto& pool : workers_) {
        for (auto& worker : pool) {
            if (!worker) continue;
            worker->running.store(false, std::memory_order_release);
            worker->start.Set();  // wakes it now rather than at the end of its 1000 ms wait
        }
        for (auto& worker : pool) {
            if (worker && worker->thread.joinable()) worker->thread.join();
        }
    }
    ReleaseBuffers();
    for (auto& pool : workers_) {
        for (auto& worker : pool) worker.reset();
    }
}

}  // namespace zum::engine
