#include "engine/scope_spectrum.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zum::engine {
namespace {

constexpr size_t kFloats = 2 * static_cast<size_t>(kScopePoints);

}  // namespace

ScopeSpectrum::ScopeSpectrum() : window_(static_cast<size_t>(kScopePoints), 0.0f) {
    // Three small buffers (16 kB each); without them the oscilloscope has nothing to work on.
    if (capture_.Allocate(kFloats)) std::fill_n(capture_.data(), kFloats, 0.0f);
    frame_.Allocate(kFloats);
    transform_.Allocate(kFloats);
}

bool ScopeSpectrum::Init(FftPlan::Effort effort) {
    ScopeThreshold = 0.0f;
    const float two_pi = 2.0f * std::numbers::pi_v<float>;
    for (int32_t k = 0; k < kScopePoints; ++k) {
        const float x = two_pi * static_cast<float>(k) / 2047.0f;
        window_[static_cast<size_t>(k)] = 0.35875f - 0.48829f * std::cos(x) +
                                          0.14128f * std::cos(2.0f * x) -
                                          0.01168f * std::cos(3.0f * x);
    }
    if (plan_.valid()) return true;
    if (frame_.empty() || transform_.empty()) return false;
    return plan_.Create(kScopePoints, frame_.data(), transform_.data(), effort);
}

void ScopeSpectrum::ComputeScopeSpectrum() {
    if (!plan_.valid() || capture_.empty()) return;
    const float* in = capture_.data();
    float* frame = frame_.data();
    for (size_t k = 0; k < static_cast<size_t>(kScopePoints); ++k) {
        // (i + jq)(w + jw) = (i w - q w) + j (i w + q w)
        const float w = window_[k];
        const float i = in[2 * k];
        const float q = in[2 * k + 1];
        frame[2 * k] = i * w - q * w;
        frame[2 * k + 1] = i * w + q * w;
    }
    plan_.Execute(frame, transform_.data());
    const float* out = transform_.data();
    constexpr int32_t kHalf = kScopePoints / 2;
    for (int32_t k = 0; k < kScopePoints; ++k) {
        const float re = out[2 * k] / static_cast<float>(kScopePoints);
        const float im = out[2 * k + 1] / static_cast<float>(kScopePoints);
        float magnitude = std::sqrt(re * re + im * im);
        if (magnitude == 0.0f) magnitude = 1e-9f;
        const int32_t at = k < kHalf ? k + kHalf : k - kHalf;
        spectrum_[static_cast<size_t>(at)] = 20.0f * std::log10(magnitude);
    }
}

}  // namespace zum::engine
