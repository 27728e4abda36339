// The oscilloscope spectrum: a 2048-point spectrum in dB of the oscilloscope capture buffer.
//
// The engine state makes the plan and the window once at initialisation; the oscilloscope
// command computes the spectrum on demand on the main thread (serialising its callers with
// its busy flag) and sends it. Nothing else touches these buffers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/aligned_buffer.h"
#include "engine/fft_plan.h"

namespace zum::engine {

inline constexpr int32_t kScopePoints = 2048;

class ScopeSpectrum {
  public:
    ScopeSpectrum();
    ScopeSpectrum(const ScopeSpectrum&) = delete;
    ScopeSpectrum& operator=(const ScopeSpectrum&) = delete;

    // Makes the FFT plan (once: later calls keep it) and fills the window
    // w[k] = 0.35875 - 0.48829 cos(2 pi k / 2047) + 0.14128 cos(4 pi k / 2047)
    //        - 0.01168 cos(6 pi k / 2047), in single precision; ScopeThreshold = 0.
    // False when the plan cannot be made.
    bool Init(FftPlan::Effort effort);

    // ScopeSpectrum from ScopeCapture: each sample times the complex window value (w, w),
    // the forward FFT divided by 2048, magnitudes (an exact 0 becomes 1e-9), the halves
    // swapped (bins 1024 .. 2047 first), 20 log10 in single precision. An all-zero capture
    // gives -180 dB everywhere. Does nothing before Init.
    void ComputeScopeSpectrum();

    // ScopeCapture: 2048 complex samples, I then Q.
    std::span<float> Capture() { return {capture_.data(), capture_.size()}; }
    std::span<const float, kScopePoints> Spectrum() const { return spectrum_; }
    std::span<const float> Window() const { return window_; }

    // Written by the threshold command; nothing reads it for processing.
    float ScopeThreshold = 0.0f;

  private:
    FftPlan plan_;
    AlignedBuffer<float> capture_;
    AlignedBuffer<float> frame_;
    AlignedBuffer<float> transform_;
    std::vector<float> window_;
    std::array<float, kScopePoints> spectrum_{};
};

}  // namespace zum::engine
