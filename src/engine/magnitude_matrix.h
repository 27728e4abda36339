// The magnitudes of one measurement: `frames` rows of `fft_length` floats, row r holding the
// FFT magnitudes of frame r, FFT bin 0 first.
//
// The frame assembly writes one row per frame on the acquisition thread; the worker pools
// read it between their start and done events. The engine re-creates it when the analysis
// configuration changes (the row count follows the measurement time) and keeps it otherwise.
// Rows are contiguous, so row r starts at data() + r * fft_length; indices are size_t because
// a long measurement holds more than 2^31 values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/aligned_buffer.h"

namespace zum::engine {

class MagnitudeMatrix {
  public:
    // Frees the old rows and takes room for frames x fft_length floats (not initialised).
    // False, and the matrix empty (0 x 0), when the memory is not there or a size is not
    // positive.
    bool Allocate(int32_t frames, int32_t fft_length,
                  BufferAllocator& allocator = BufferAllocator::Heap()) {
        Reset();
        if (frames <= 0 || fft_length <= 0) return false;
        if (!values_.Allocate(static_cast<size_t>(frames) * static_cast<size_t>(fft_length),
                              allocator)) {
            return false;
        }
        frames_ = frames;
        fft_length_ = fft_length;
        return true;
    }

    void Reset() {
        values_.Reset();
        frames_ = 0;
        fft_length_ = 0;
    }

    float* Row(int32_t r) { return values_.data() + static_cast<size_t>(r) * RowStride(); }
    const float* Row(int32_t r) const {
        return values_.data() + static_cast<size_t>(r) * RowStride();
    }
    const float* data() const { return values_.data(); }
    int32_t frames() const { return frames_; }
    int32_t fft_length() const { return fft_length_; }
    size_t bytes() const { return values_.bytes(); }
    bool empty() const { return values_.empty(); }

  private:
    size_t RowStride() const { return static_cast<size_t>(fft_length_); }

    AlignedBuffer<float> values_;
    int32_t frames_ = 0;
    int32_t fft_length_ = 0;
};

}  // namespace zum::engine
