#include "engine/fft_plan.h"

#include <fftw3.h>

#include <mutex>

namespace zum::engine {
namespace {

// FFTW's planner state is process-wide, so the lock that serialises it is too: the one
// piece of shared state here, and it guards nothing of ours.
std::mutex& PlannerMutex() {
    static std::mutex planner_mutex;
    return planner_mutex;
}

fftwf_complex* AsComplex(float* values) {
    return reinterpret_cast<fftwf_complex*>(values);
}

}  // namespace

bool FftPlan::Create(int32_t n, float* in, float* out, Effort effort) {
    Reset();
    if (n <= 0 || in == nullptr || out == nullptr || in == out) return false;
    // The frame buffer is scratch, so the planner may use algorithms that overwrite it.
    const unsigned flags =
        (effort == Effort::kMeasure ? FFTW_MEASURE : FFTW_ESTIMATE) | FFTW_DESTROY_INPUT;
    fftwf_plan plan = nullptr;
    {
        const std::lock_guard<std::mutex> planner_lock(PlannerMutex());
        plan = fftwf_plan_dft_1d(n, AsComplex(in), AsComplex(out), FFTW_FORWARD, flags);
    }
    if (plan == nullptr) return false;
    plan_ = plan;
    n_ = n;
    return true;
}

void FftPlan::Execute(float* in, float* out) const {
    fftwf_execute_dft(static_cast<fftwf_plan>(plan_), AsComplex(in), AsComplex(out));
}

void FftPlan::Reset() {
    if (plan_ == nullptr) return;
    {
        const std::lock_guard<std::mutex> planner_lock(PlannerMutex());
        fftwf_destroy_plan(static_cast<fftwf_plan>(plan_));
    }
    plan_ = nullptr;
    n_ = 0;
}

}  // namespace zum::engine
