// The oscilloscope spectrum (window, scaled FFT, 1e-9 floor, swapped halves, dB) on known
// captures, and the capture of blocks into ScopeCapture and BlockCapture under their busy
// flags: what is copied, what a held flag makes the copier skip, and that a reader never sees
// a buffer half-written while blocks stream in on another thread.
#include "engine/oscilloscope_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <thread>
#include <vector>

#include "engine/scope_spectrum.h"
#include "platform/sleeper.h"

namespace zum::engine {
namespace {

constexpr size_t kScopeFloats = 2 * static_cast<size_t>(kScopePoints);
constexpr size_t kBlockFloats = 2 * static_cast<size_t>(kBlockSamples);

struct Scope {
    Scope() { EXPECT_TRUE(scope.Init(FftPlan::Effort::kEstimate)); }
    ScopeSpectrum scope;
};

TEST(ScopeSpectrum, AllZeroCaptureReadsTheFloorInEveryBin) {
    Scope s;
    s.scope.ComputeScopeSpectrum();
    for (const float level_db : s.scope.Spectrum()) ASSERT_FLOAT_EQ(level_db, -180.0f);
}

TEST(ScopeSpectrum, ToneReadsAtItsSwappedBinWithTheWindowsGain) {
    // A complex tone of amplitude a at FFT bin m: the window (w, w) multiplies by w (1 + j),
    // that is w sqrt(2) in magnitude, and the transform divided by 2048 leaves the window's
    // mean, so the peak reads 20 log10(a sqrt(2) mean(w)).
    double window_sum = 0.0;
    for (int k = 0; k < kScopePoints; ++k) {
        const double x = 2.0 * std::numbers::pi * k / 2047.0;
        window_sum +=
            0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    }
    const struct {
        int fft_bin;  // negative: below the centre
        int swapped;  // where the spectrum shows it
    } cases[] = {{0, 1024}, {100, 1124}, {-300, 724}, {1023, 2047}, {-1024, 0}};
    const double amplitude = 0.25;
    const double expected_db =
        20.0 * std::log10(amplitude * std::sqrt(2.0) * window_sum / kScopePoints);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fft_bin);
        Scope s;
        const std::span<float> capture = s.scope.Capture();
        for (int n = 0; n < kScopePoints; ++n) {
            const double phase = 2.0 * std::numbers::pi * c.fft_bin * n / kScopePoints;
            capture[2 * static_cast<size_t>(n)] = static_cast<float>(amplitude * std::cos(phase));
            capture[2 * static_cast<size_t>(n) + 1] =
                static_cast<float>(amplitude * std::sin(phase));
        }
        s.scope.ComputeScopeSpectrum();
        const auto spectrum = s.scope.Spectrum();
        const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
        EXPECT_EQ(peak, c.swapped);
        EXPECT_NEAR(spectrum[static_cast<size_t>(peak)], expected_db, 0.01);
        // The window's sidelobes lie more than 90 dB down four bins away.
        const size_t far = static_cast<size_t>((c.swapped + 4) % kScopePoints);
        EXPECT_LT(spectrum[far], expected_db - 90.0);
    }
}

// A block whose every value is `value`.
std::vector<float> Filled(float value) {
    return std::vector<float>(kBlockFloats, value);
}

TEST(OscilloscopeCapture, CopiesTheBlockAndSkipsABufferWhoseReaderHoldsItsFlag) {
    Scope s;
    OscilloscopeCapture capture(s.scope);
    platform::InstantSleeper sleeper;
    // BlockCapture as a reader sees it, under its flag.
    const auto captured = [&capture, &sleeper](size_t i) {
        BusyHold capture_busy(capture.CaptureBusy, sleeper);
        return capture.BlockCapture()[i];
    };
    {
        BusyHold capture_busy(capture.CaptureBusy, sleeper);
        for (const float v : capture.BlockCapture()) ASSERT_EQ(v, 0.0f);
    }

    std::vector<float> block(kBlockFloats);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
    capture.OnBlock(block);
    {
        BusyHold capture_busy(capture.CaptureBusy, sleeper);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), capture.BlockCapture().begin()));
    }
    const std::span<float> scope_capture = s.scope.Capture();
    EXPECT_TRUE(std::equal(block.begin(), block.begin() + kScopeFloats, scope_capture.begin()));

    {
        // The oscilloscope reader holds ScopeBusy: the next block reaches only BlockCapture.
        BusyHold scope_busy(capture.ScopeBusy, sleeper);
        capture.OnBlock(Filled(7.0f));
        EXPECT_EQ(scope_capture[0], 0.0f);
        EXPECT_EQ(captured(0), 7.0f);
    }
    {
        BusyHold capture_busy(capture.CaptureBusy, sleeper);
        capture.OnBlock(Filled(8.0f));
        EXPECT_EQ(scope_capture[0], 8.0f);
        EXPECT_EQ(capture.BlockCapture()[0], 7.0f);
    }
    EXPECT_EQ(capture.ScopeCopies(), 2u);
    EXPECT_EQ(capture.ScopeSkips(), 1u);
    EXPECT_EQ(capture.CaptureCopies(), 2u);
    EXPECT_EQ(capture.CaptureSkips(), 1u);
    EXPECT_FALSE(capture.ScopeBusy.IsSet());
    EXPECT_FALSE(capture.CaptureBusy.IsSet());

    // A short block is not copied at all.
    capture.OnBlock(std::vector<float>(kBlockFloats - 2, 9.0f));
    EXPECT_EQ(captured(0), 7.0f);
    EXPECT_EQ(scope_capture[0], 8.0f);
}

TEST(OscilloscopeCapture, ReadersNeverSeeAHalfCopiedBuffer) {
    // Blocks of one value each stream in on a thread of their own while this thread reads
    // both buffers under their flags: every read must find one block's value throughout.
    Scope s;
    OscilloscopeCapture capture(s.scope);
    std::atomic<bool> done{false};
    constexpr int kBlocks = 3000;
    std::thread copier([&] {
        std::vector<float> block(kBlockFloats);
        for (int b = 1; b <= kBlocks; ++b) {
            std::fill(block.begin(), block.end(), static_cast<float>(b));
            capture.OnBlock(block);
        }
        done.store(true);
    });
    platform::Sleeper sleeper;
    int reads = 0;
    bool whole = true;
    while (!done.load() || reads < 2) {
        {
            BusyHold scope_busy(capture.ScopeBusy, sleeper);
            const std::span<float> scope_capture = s.scope.Capture();
            whole &= std::all_of(scope_capture.begin(), scope_capture.end(),
                                 [&](float v) { return v == scope_capture[0]; });
        }
        {
            BusyHold capture_busy(capture.CaptureBusy, sleeper);
            const auto block = capture.BlockCapture();
            whole &=
                std::all_of(block.begin(), block.end(), [&](float v) { return v == block[0]; });
        }
        ++reads;
    }
    copier.join();
    EXPECT_TRUE(whole);
    EXPECT_EQ(capture.ScopeCopies() + capture.ScopeSkips(), static_cast<uint64_t>(kBlocks));
    EXPECT_EQ(capture.CaptureCopies() + capture.CaptureSkips(), static_cast<uint64_t>(kBlocks));
    // With no reader left, the next block reaches both buffers.
    capture.OnBlock(Filled(-1.0f));
    {
        BusyHold capture_busy(capture.CaptureBusy, sleeper);
        EXPECT_EQ(capture.BlockCapture()[kBlockFloats - 1], -1.0f);
    }
    EXPECT_EQ(s.scope.Capture()[kScopeFloats - 1], -1.0f);
}

}  // namespace
}  // namespace zum::engine
