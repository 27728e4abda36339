// The fast arrangement of the completion work: the gather and all five detectors fused into
// one pass over the magnitude matrix, the detectors running across bins, one output bin per
// vector lane.
//
// A worker walks the matrix in tiles of some dozens of rows and its bins in blocks of
// kBlockBins. For each tile it copies its columns of those rows into a tile buffer, row by row
// (the cache-blocked gather), then advances every detector of every bin of each block frame
// by frame over the tile, eight bins side by side with their state in registers for a few
// frames at a time and in short per-block arrays in between. Each lane performs, per bin and
// per frame, exactly the operations of the series detectors (detectors.h) in their order, so
// the results and the meter states after a pass are bit-identical to RunSeriesDetectors on
// the gathered series; tests hold both to that. No series table is needed, which saves a
// buffer the size of the used part of the matrix.
//
// The hot loop is portable vector code (fused_pass.inc) compiled twice: for the baseline
// instruction set and for AVX2, picked at run time from what the processor reports, so a
// release build is fast without being built for the build machine's processor.
//
// Called by the workers (worker_pools.h) on their own bins, and by tests and benchmarks
// directly. Writes only the results and meter states of bins first .. first + count - 1 and
// its own scratch; any number of passes over disjoint bins may run at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/aligned_buffer.h"
#include "engine/detectors.h"

namespace zum::engine {

// Instruction sets the fused pass is compiled for.
enum class FusedIsa {
    kBaseline,  // what every processor of the architecture has (SSE2 on x86-64)
    kAvx2,      // x86-64 with AVX2
};

// Whether this processor can run `isa`.
bool FusedIsaAvailable(FusedIsa isa);
// The fastest instruction set this processor can run.
FusedIsa BestFusedIsa();

// The fused pass's own scratch: the tile, the per-lane detector state of every block of the
// worker's bins, and the column runs of the gather. Sized for a bin count when the workers
// are configured (a few hundred kB at most); the measurement time does not matter.
struct FusedScratch {
    static constexpr int32_t kBlockBins = 64;      // output bins per block, a multiple of 8
    static constexpr int32_t kTileFloats = 32768;  // about the tile size (128 kB)
    static constexpr int32_t kMinTileRows = 8;
    static constexpr int32_t kMaxTileRows = 256;
    static constexpr int32_t kFloatLanes = 2;  // peak, quasi-peak charge
    static constexpr int32_t kDoubleLanes = 12;

    // Matrix rows per tile for a pass over `bins` bins.
    static int32_t TileRows(int32_t bins);

    // Room for passes over up to `max_bins` bins. False when the memory is not there (the
    // scratch is then empty).
    bool Allocate(int32_t max_bins, BufferAllocator& allocator);
    void Reset();
    size_t bytes() const {
        return tile.bytes() + float_lanes.bytes() + double_lanes.bytes() + runs.bytes();
    }
    bool empty() const { return tile.empty(); }

    int32_t capacity_bins = 0;
    AlignedBuffer<float> tile;           // per block: TileRows rows of kBlockBins floats
    AlignedBuffer<float> float_lanes;    // per block: kFloatLanes arrays of kBlockBins floats
    AlignedBuffer<double> double_lanes;  // per block: kDoubleLanes arrays of kBlockBins doubles
    AlignedBuffer<int32_t> runs;         // the gather's runs of columns, three ints each
};

// Where the fused pass reads: `matrix` holds at least params.frames rows of fft_length
// floats; bin_map[b] (0 .. fft_length - 1) is the matrix column of output bin b.
struct MatrixInput {
    const float* matrix = nullptr;
    int32_t fft_length = 0;
    const int32_t* bin_map = nullptr;
};

// Runs the selected detectors for output bins first .. first + count - 1 straight from the
// matrix, with the instruction set `isa` (which must be available). Does nothing when the
// scratch was made for fewer than `count` bins.
void RunFusedDetectors(const DetectorParams& params, const MatrixInput& input, int32_t first,
                       int32_t count, FusedScratch& scratch, FusedIsa isa);

}  // namespace zum::engine
