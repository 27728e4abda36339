// One time series per output bin: the magnitude each output bin took in the successive
// frames of a measurement, the transpose of the magnitude matrix through the bin map.
//
// The batch gather fills it and the batch detectors read it (batch_detectors.h). Series b starts at
// Series(b); all series are `frames` floats long and lie in one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/aligned_buffer.h"

namespace zum::engine::testing {

class BinSeries {
  public:
    // Frees the old series and takes room for bin_count series of `frames` floats. False, and
    // the table empty, when the memory is not there or a size is not positive.
    bool Allocate(int32_t bin_count, int32_t frames,
                  BufferAllocator& allocator = BufferAllocator::Heap()) {
        Reset();
        if (bin_count <= 0 || frames <= 0) return false;
        if (!values_.Allocate(static_cast<size_t>(bin_count) * static_cast<size_t>(frames),
                              allocator)) {
            return false;
        }
        bin_count_ = bin_count;
        frames_ = frames;
        return true;
    }

    void Reset() {
        values_.Reset();
        bin_count_ = 0;
        frames_ = 0;
    }

    float* Series(int32_t bin) { return values_.data() + static_cast<size_t>(bin) * Stride(); }
    const float* Series(int32_t bin) const {
        return values_.data() + static_cast<size_t>(bin) * Stride();
    }
    int32_t bin_count() const { return bin_count_; }
    int32_t frames() const { return frames_; }
    size_t bytes() const { return values_.bytes(); }
    bool empty() const { return values_.empty(); }

  private:
    size_t Stride() const { return static_cast<size_t>(frames_); }

    AlignedBuffer<float> values_;
    int32_t bin_count_ = 0;
    int32_t frames_ = 0;
};

}  // namespace zum::engine::testing
