// FftPlan: one prepared forward complex FFT in single precision, owned and not copyable.
//
// The engine state makes one plan per analysis configuration (and one for the oscilloscope
// spectrum) at initialisation, never per block; the frame assembly runs it once per frame on
// the acquisition thread. Each plan is out-of-place and bound to the two arrays it was made
// with, which the owner keeps for the plan's life: planning with FFTW_MEASURE times real
// transforms on those arrays (overwriting them), and the plan is then tuned to their
// alignment. Unscaled in both directions.
//
// FFTW's planner keeps process-wide state and is not thread-safe, so making and destroying
// plans is serialised here across the whole process (two servers in one process, or a test
// beside a server, may plan at the same time). Executing a plan is thread-safe.
#pragma once

#include <cstdint>

namespace zum::engine {

class FftPlan {
  public:
    enum class Effort {
        kMeasure,   // FFTW_MEASURE: times candidate algorithms, a few hundred ms in all
        kEstimate,  // FFTW_ESTIMATE: picks by heuristics at once, slower transforms
    };

    FftPlan() = default;
    ~FftPlan() { Reset(); }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    // Makes the plan of an `n`-point transform from `in` to `out` (n interleaved complex
    // floats each, distinct arrays). Their contents are overwritten. False when FFTW cannot
    // plan it (the plan stays empty).
    bool Create(int32_t n, float* in, float* out, Effort effort);
    // Transforms `in` into `out`, the arrays the plan was made with.
    void Execute(float* in, float* out) const;
    void Reset();

    bool valid() const { return plan_ != nullptr; }
    int32_t size() const { return n_; }

  private:
    void* plan_ = nullptr;  // fftwf_plan
    int32_t n_ = 0;
};

}  // namespace zum::engine
