#include "engine/oscilloscope_capture.h"

#include <algorithm>

namespace zum::engine {
namespace {

constexpr size_t kBlockFloats = 2 * static_cast<size_t>(kBlockSamples);
constexpr size_t kScopeFloats = 2 * static_cast<size_t>(kScopePoints);

}  // namespace

OscilloscopeCapture::OscilloscopeCapture(ScopeSpectrum& scope)
    : scope_(scope), block_capture_(kBlockFloats, 0.0f) {}

void OscilloscopeCapture::OnBlock(std::span<const float> iq) {
    if (iq.size() < kBlockFloats) return;
    // Each flag is tried once: a reader holding it keeps its buffer, and this block is
    // skipped for it rather than waited for (see the header).
    const std::span<float> scope_capture = scope_.Capture();
    if (scope_capture.size() >= kScopeFloats && ScopeBusy.TryAcquire()) {
        std::copy_n(iq.begin(), kScopeFloats, scope_capture.begin());
        ScopeBusy.Release();
        scope_copies_.fetch_add(1, std::memory_order_relaxed);
    } else {
        scope_skips_.fetch_add(1, std::memory_order_relaxed);
    }
    if (CaptureBusy.TryAcquire()) {
        std::copy_n(iq.begin(), kBlockFloats, block_capture_.begin());
        CaptureBusy.Release();
        capture_copies_.fetch_add(1, std::memory_order_relaxed);
    } else {
        capture_skips_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace zum::engine
