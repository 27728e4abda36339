// OscilloscopeCapture: fills the oscilloscope buffer (ScopeCapture) and the block capture
// (BlockCapture) from the latest IqBlock, and holds the two busy flags that keep their
// readers apart from this writer.
//
// The block callback calls OnBlock on the acquisition thread for every block (a
// BlockObserver, added at start-up before the driver is opened). ScopeCapture receives the
// first 2048 samples of the block, BlockCapture the whole block of 12288 samples. The readers
// are the oscilloscope, block-capture and threshold commands on the main thread
// (commands/scope_commands.h).
//
// The handshake of the busy flags (ScopeBusy for ScopeCapture, CaptureBusy for BlockCapture):
//   - the copier never waits: it tries the flag once per block; when a reader holds it, the
//     block is skipped for that buffer (the reader works on the previous block), otherwise it
//     copies and releases the flag at once (a copy of 16 or 96 kB, microseconds);
//   - a reader waits while the flag is set, with 1 ms sleeps, then holds it for as long as
//     it reads the buffer; the longest it can wait is one copy.
// So the acquisition thread is never held up by the main thread, the main thread only for a
// copy, and a reader never sees a buffer half-written by the copier.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/annotated_mutex.h"
#include "engine/block_callback.h"
#include "engine/engine_config.h"
#include "engine/scope_spectrum.h"
#include "platform/sleeper.h"

namespace zum::engine {

// A busy flag between one copier and its readers. Thread-safe; a lock as the thread-safety
// analysis sees it.
class ZUM_CAPABILITY("busy flag") BusyFlag {
  public:
    // Takes the flag if it is free; false when it is held (the copier then skips).
    bool TryAcquire() ZUM_TRY_ACQUIRE(true) {
        return !flag_.test_and_set(std::memory_order_acquire);
    }
    // Takes the flag, waiting with 1 ms sleeps while it is held.
    void Acquire(platform::Sleeper& sleeper) ZUM_ACQUIRE() {
        while (!TryAcquire()) sleeper.SleepMs(1);
    }
    void Release() ZUM_RELEASE() { flag_.clear(std::memory_order_release); }
    bool IsSet() const { return flag_.test(std::memory_order_relaxed); }

  private:
    std::atomic_flag flag_;  // clear at construction
};

// Holds a BusyFlag for a reader's scope: waits for it on construction, releases it on
// destruction.
class ZUM_SCOPED_CAPABILITY BusyHold {
  public:
    BusyHold(BusyFlag& flag, platform::Sleeper& sleeper) ZUM_ACQUIRE(flag) : flag_(flag) {
        flag_.Acquire(sleeper);
    }
    ~BusyHold() ZUM_RELEASE() { flag_.Release(); }
    BusyHold(const BusyHold&) = delete;
    BusyHold& operator=(const BusyHold&) = delete;

  private:
    BusyFlag& flag_;
};

class OscilloscopeCapture final : public BlockObserver {
  public:
    // `scope` holds ScopeCapture and must outlive the capture.
    explicit OscilloscopeCapture(ScopeSpectrum& scope);
    OscilloscopeCapture(const OscilloscopeCapture&) = delete;
    OscilloscopeCapture& operator=(const OscilloscopeCapture&) = delete;

    // Acquisition thread: copies the block into each buffer whose flag is free (see the file
    // comment). A block shorter than 12288 I/Q pairs is not copied.
    void OnBlock(std::span<const float> iq) override;

    // ScopeBusy guards ScopeCapture (and the spectrum computed from it); CaptureBusy guards
    // BlockCapture and ScopeThreshold.
    BusyFlag ScopeBusy;
    BusyFlag CaptureBusy;

    // BlockCapture: 12288 I/Q pairs, zero until the first block. Read with CaptureBusy held.
    std::span<const float> BlockCapture() const ZUM_REQUIRES(CaptureBusy) {
        return {block_capture_.data(), block_capture_.size()};
    }
    // The oscilloscope buffers; ScopeCapture is read with ScopeBusy held.
    ScopeSpectrum& Scope() { return scope_; }

    // Blocks copied into each buffer and blocks skipped because a reader held its flag.
    uint64_t ScopeCopies() const { return scope_copies_.load(); }
    uint64_t ScopeSkips() const { return scope_skips_.load(); }
    uint64_t CaptureCopies() const { return capture_copies_.load(); }
    uint64_t CaptureSkips() const { return capture_skips_.load(); }

  private:
    ScopeSpectrum& scope_;
    std::vector<float> block_capture_ ZUM_GUARDED_BY(CaptureBusy);  // BlockCapture, I then Q
    std::atomic<uint64_t> scope_copies_{0};
    std::atomic<uint64_t> scope_skips_{0};
    std::atomic<uint64_t> capture_copies_{0};
    std::atomic<uint64_t> capture_skips_{0};
};

}  // namespace zum::engine
