// The processing workers: two pools of four threads that reduce a completed measurement (the
// magnitude matrix) to detector values per output bin.
//
// GatherPool transposes the matrix into one series per output bin through the bin map;
// DetectorPool runs the selected detectors on the series. The completion step runs the gather
// pool, waits for it, then the detector pool, and waits again. Both pools split the output
// bins the same way (WorkerBins): a quarter each, rounded up, the remainder to worker 3.
//
// Two arrangements of that work give bit-identical results per bin:
//   kFused   the detector pass reads the matrix directly, gathering in cache-sized tiles as
//            it goes (fused_detectors.h), and runs on all eight threads: in each quarter of
//            the bins the gather pool's worker takes the first half and the detector pool's
//            worker the rest. The gather pass has nothing left to do and returns at once; no
//            series table exists. The engine's arrangement: the work is bound by reading the
//            matrix, which eight threads do faster than four.
//   kSeries  the straightforward one: the gather workers fill a series table, the detector
//            workers run the series detectors (detectors.h), each on its quarter. Kept as the
//            reference.
//
// Life cycle: CreateWorkerPools once at start-up (after the engine state and EngineMutex),
// ConfigureWorkers as the last step of every reconfiguration (sizes, mask and buffers; all
// scratch is allocated here, never per measurement), RunPool from the completion steps,
// DestroyWorkerPools in the orderly stop. Every call comes from one thread at a time, the
// thread that holds EngineMutex (the acquisition thread for RunPool, a command handler or
// tuning for ConfigureWorkers), and never while another call runs. During a pass the workers
// read the matrix, bin map and series and write only their own bins of the series, results and
// meter states; the start and done events order those accesses against the caller's.
//
// What the engine state keeps for them: the MagnitudeMatrix (magnitude_matrix.h), BinMap, one
// MeterStateSet per configuration (meter_filter.h; its Reset with the configuration's taps and
// InitLevel is the meter part of ResetDetectorState), the five result arrays of 3009 floats,
// and the quasi-peak coefficients (quasi_peak.h); it hands them over in a WorkerConfig. When
// ConfigureWorkers refuses a configuration, the engine assembles no frames for it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "engine/aligned_buffer.h"
#include "engine/bin_series.h"
#include "engine/detectors.h"
#include "engine/fused_detectors.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"
#include "platform/console.h"

namespace zum::engine {

inline constexpr int kWorkersPerPool = 4;

enum class PoolKind { kGather = 0, kDetector = 1 };
enum class WorkArrangement { kFused, kSeries };

// Output bins first .. first + count - 1.
struct BinRange {
    int32_t first = 0;
    int32_t count = 0;
};

// The bins of worker k (0 .. 3) of either pool: g = ceil(bin_count x 0.25) in single
// precision; workers 0 to 2 take g bins each from k x g on, worker 3 the rest (3009: 753 x 3
// and 750; 1669: 418 x 3 and 415; 211: 53 x 3 and 52). For bin counts too small to give every
// worker g bins, the later workers get fewer or none, never a negative count.
BinRange WorkerBins(int32_t bin_count, int worker);

// What ConfigureWorkers hands to all eight workers: the configuration in force and the engine
// buffers of the measurement. The caller owns everything pointed to and keeps it alive and in
// place until the next ConfigureWorkers (or DestroyWorkerPools).
struct WorkerConfig {
    const float* matrix = nullptr;     // MagnitudeMatrix: `frames` rows of fft_length floats
    int32_t fft_length = 0;            // N
    int32_t frames = 0;                // FramesPerMeasurement (at least 1)
    const int32_t* bin_map = nullptr;  // BinMap: matrix column of each output bin
    int32_t bin_count = 0;             // BinCount
    uint16_t mask = 0;                 // DetectorMask
    int32_t rms_chunk_len = 0;         // RmsChunkLen
    int32_t rms_chunk_count = 0;       // RmsChunkCount
    QpCoefficients qp{};               // the configuration's quasi-peak coefficients
    MeterTaps taps{};                  // the configuration's meter filter
    MeterStateSet* meters = nullptr;   // the configuration's meter states (bin_count of each)
    DetectorResults results{};         // PeakLin .. RmsAvLin, bin_count entries each
    WorkArrangement arrangement = WorkArrangement::kFused;
};

struct WorkerPoolOptions {
    // How long RunPool waits for a pass before it reports the pool late (it then waits on).
    uint32_t pass_bound_ms = 20000;
    // Where the worker buffers come from; nullptr: the heap.
    BufferAllocator* allocator = nullptr;
    // Instruction set of the fused pass; unset: the best this processor runs.
    std::optional<FusedIsa> isa{};
    // Called on a worker's thread at the start of each of its passes. A seam for tests that
    // must hold a worker back; empty in the server.
    std::function<void(PoolKind pool, int worker)> before_pass{};
};

class WorkerPools {
  public:
    // `start_level` is InitLevel, the start of the quasi-peak recursion in every pass.
    WorkerPools(platform::Console& console, double start_level, WorkerPoolOptions options = {});
    ~WorkerPools();  // DestroyWorkerPools, if the orderly stop has not run it
    WorkerPools(const WorkerPools&) = delete;
    WorkerPools& operator=(const WorkerPools&) = delete;

    // Starts the eight worker threads, each waiting on its start event. False when a thread
    // cannot be started ("CreateWorkerPools: cannot start a worker thread\n"); the pools then
    // stay unusable and RunPool refuses.
    bool CreateWorkerPools();

    // Hands `config` to every worker and re-creates the worker buffers for it (the series table
    // and detector scratch of the series arrangement; the tiles of the fused one). Each failed
    // allocation prints "Not Enough Mem!\n"; then, or when `config` is not usable (no matrix,
    // a bin outside the matrix, a missing result or state array), every worker buffer is
    // freed and the configuration refused: false, and RunPool refuses until a later
    // ConfigureWorkers succeeds, so no pass ever runs into a missing buffer.
    bool ConfigureWorkers(const WorkerConfig& config);

    // Runs one pass of `pool` over the configured measurement: resets each worker's done event
    // and sets its start event, then waits for all their done events (the fused arrangement's
    // detector pass: all eight workers; its gather pass returns at once). A pass not done within
    // pass_bound_ms prints "RunPool: <pool> not done within <bound> ms, waiting\n" once and
    // RunPool waits on until every worker is done: a late worker may still be writing the
    // series or results, so none of them is read, reused or resized before it finishes.
    // False, and nothing run, when the pools are not created, not configured, or destroyed.
    bool RunPool(PoolKind pool);

    // Stops the gather pool, then the detector pool: each worker is told to stop, woken, and
    // joined; then every worker buffer is freed. RunPool refuses afterwards. Idempotent.
    void DestroyWorkerPools();

    // Whether the last ConfigureWorkers succeeded.
    bool configured() const { return configured_; }
    // Bytes of the worker buffers of the configuration in force (series table and scratch).
    size_t BufferBytes() const;
    // The instruction set the fused pass runs with.
    FusedIsa isa() const { return isa_; }

  private:
    struct Worker;

    void WorkerMain(Worker& worker);
    void RunPass(Worker& worker);
    void ReleaseBuffers();
    bool AllocateBuffers();
    static bool Usable(const WorkerConfig& config);

    platform::Console& console_;
    const double start_level_;
    const WorkerPoolOptions options_;
    BufferAllocator& allocator_;
    const FusedIsa isa_;

    // Written by ConfigureWorkers while every worker is idle; read by the workers during a
    // pass (ordered by the start and done events).
    WorkerConfig config_{};
    DetectorParams params_{};
    BinSeries series_;
    bool configured_ = false;

    bool created_ = false;
    bool destroyed_ = false;
    std::array<std::array<std::unique_ptr<Worker>, kWorkersPerPool>, 2> workers_;
};

}  // namespace zum::engine
