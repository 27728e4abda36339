// StreamingDetectors: the five detectors advanced as the frames of a measurement arrive, one
// output bin per vector lane, so that no frame is kept once it has been through them.
//
// The frame assembly writes the magnitudes of each frame's output bins (output-bin order) as
// one row of a small tile; when the tile is full, or the measurement has all its frames, the
// rows go through every selected detector of every bin, frame by frame, in the order of the
// batch definitions: the peak, the single-precision quasi-peak recursion and its meter, the
// average meter, the sum of squares of the RMS, the RMS intervals and the RMS-average meter.
// Each lane performs, per bin and per frame, exactly the operations of the series detectors
// in their order, so the results and meter states after Finish are bit-identical to running
// the series detectors on the whole measurement (tests/engine holds both to that). What it
// keeps is O(bins): the tile, and per bin the running state of each detector.
//
// The bins are grouped in blocks of kBlockBins; AdvanceBlocks and FinishBlocks work on a
// range of blocks, so that passes over disjoint ranges may run on several threads at once.
// The hot loop is portable vector code (streaming_pass.inc) compiled twice, for the baseline
// instruction set and for AVX2, picked at run time.
//
// Life cycle: Allocate once per analysis configuration at initialisation (the size depends
// on the bin count only, never on the measurement time); Configure at every reconfiguration;
// Begin at the first frame of each measurement (it takes the meter states as the engine left
// them), Row / RowDone per frame, Flush and Finish when the measurement is complete. Used on
// the acquisition thread under EngineMutex (and by the threads it hands block ranges to).
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/aligned_buffer.h"
#include "engine/detectors.h"

namespace zum::engine {

// Instruction sets the streaming pass is compiled for.
enum class DetectorIsa {
    kBaseline,  // what every processor of the architecture has (SSE2 on x86-64)
    kAvx2,      // x86-64 with AVX2
};

// Whether this processor can run `isa`.
bool DetectorIsaAvailable(DetectorIsa isa);
// The fastest instruction set this processor can run.
DetectorIsa BestDetectorIsa();

class StreamingDetectors {
  public:
    static constexpr int32_t kBlockBins = 64;  // output bins per block, a multiple of 8
    static constexpr int32_t kFloatLanes = 2;  // peak, quasi-peak charge
    static constexpr int32_t kDoubleLanes = 12;

    StreamingDetectors() = default;
    StreamingDetectors(const StreamingDetectors&) = delete;
    StreamingDetectors& operator=(const StreamingDetectors&) = delete;

    // Room for `bin_count` bins and a tile of up to `tile_capacity` frames (all of it in use
    // until SetTileRows says otherwise). False when the memory is not there (everything is
    // then empty and Ready() false).
    bool Allocate(int32_t bin_count, int32_t tile_capacity,
                  BufferAllocator& allocator = BufferAllocator::Heap());
    // How many frames the tile takes before it goes through the detectors: 1 .. the capacity.
    // Between measurements only (the tile must be empty).
    void SetTileRows(int32_t rows);
    int32_t TileCapacity() const { return tile_capacity_; }
    void Reset();
    bool Ready() const { return !tile_.empty(); }
    size_t bytes() const { return tile_.bytes() + float_lanes_.bytes() + double_lanes_.bytes(); }

    // The detectors, the measurement's frame count and the arrays of the configuration in
    // force; `params.meters` must have room for the bin count. The pass runs with `isa`
    // (which must be available).
    void Configure(const DetectorParams& params, DetectorIsa isa);
    const DetectorParams& Params() const { return params_; }

    // A new measurement: every detector from its start (the meters from the states in
    // params.meters), no rows in the tile, no frames taken.
    void Begin();

    // The tile row the next frame's output-bin magnitudes go into (bin_count floats; the
    // lanes past the last bin stay zero), and its completion. When the tile is full, RowDone
    // advances the detectors over it on the calling thread and reports true.
    float* Row() { return RowAt(rows_); }
    // Tile row `row` (0 .. TileRows() - 1), for frames written side by side: rows
    // RowsInTile() .. RowsInTile() + n - 1 may be written at once, then AddRows(n).
    float* RowAt(int32_t row) {
        return tile_.data() + static_cast<size_t>(row) * static_cast<size_t>(stride_);
    }
    void AddRows(int32_t n) { rows_ += n; }
    bool TileFull() const { return rows_ == tile_rows_; }
    // Row `row` of the tile as the frame assembly left it (it keeps its values until a later
    // frame overwrites it).
    const float* TileRow(int32_t row) const {
        return tile_.data() + static_cast<size_t>(row) * static_cast<size_t>(stride_);
    }
    void RowDone() { ++rows_; }
    int32_t RowsInTile() const { return rows_; }
    int32_t TileRows() const { return tile_rows_; }
    int32_t BlockCount() const { return blocks_; }

    // Advances blocks first_block .. end_block - 1 over the rows in the tile. Passes over
    // disjoint block ranges may run at once; CommitRows then empties the tile.
    void AdvanceBlocks(int32_t first_block, int32_t end_block);
    void CommitRows();
    // Both on the calling thread, for every block.
    void Flush();

    // The measurement is complete (after Flush): the results of blocks first_block ..
    // end_block - 1 into params.results and their meter states into params.meters.
    void FinishBlocks(int32_t first_block, int32_t end_block);
    void Finish() { FinishBlocks(0, blocks_); }

    // Frames through the detectors since Begin.
    int64_t FramesDone() const { return frames_done_; }

  private:
    DetectorParams params_{};
    DetectorIsa isa_ = DetectorIsa::kBaseline;
    int32_t bin_count_ = 0;
    int32_t blocks_ = 0;
    int32_t stride_ = 0;  // floats per tile row: the bins rounded up to whole blocks
    int32_t tile_rows_ = 0;
    int32_t tile_capacity_ = 0;
    int32_t rows_ = 0;
    int64_t frames_done_ = 0;
    AlignedBuffer<float> tile_;           // tile_rows rows of stride floats
    AlignedBuffer<float> float_lanes_;    // per block: kFloatLanes arrays of kBlockBins floats
    AlignedBuffer<double> double_lanes_;  // per block: kDoubleLanes arrays of kBlockBins doubles
};

}  // namespace zum::engine
