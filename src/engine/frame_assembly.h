// FrameAssembly: the countdowns that take a measurement from a sample stream, with one named
// operation for each event that changes them.
//
// After a start the first five blocks are dropped and the sixth resynchronises the hardware
// (the start-up skip). A measurement then waits for the hardware's sync marker, lets the
// arming delay pass (the digitiser is told in the step that reaches zero that the settling
// begins), discards the settling delay and takes FramesPerMeasurement frames one frame step
// apart. Both delays are consumed in whole frame steps.
//
// The events:
//   StartupSkip / HoldStartupSkip / ReleaseStartupSkip  the acquisition starts
//   Restart                 a fresh measurement (every commit of the receiver record)
//   ResynchroniseAfterFifoFull  samples were lost: sync and settling again, no arming
//   RepeatMeasurement       the same entry again (over-range; the commit restarted it)
//   Completed               a measurement has all its frames and its completion ran
//   Reconfigured            the analysis configuration changed: no frame is kept
// Nothing else changes them. Owned by the engine state; used under EngineMutex.
#pragma once

#include <cstdint>

namespace zum::engine {

class FrameAssembly {
  public:
    static constexpr int32_t kStartupSkipBlocks = 5;

    // ---- Start-up skip --------------------------------------------------------------------

    // The next blocks are dropped: kStartupSkipBlocks of them, then the one that ends the
    // skip (initialisation, and a start that needs no hold).
    void StartupSkip() {
        StartupSkipPending_ = 1;
        StartupSkipCount_ = kStartupSkipBlocks;
    }
    // A start command whose tuning follows StartHW: every block is held until
    // ReleaseStartupSkip, which then counts the blocks already held among the five.
    void HoldStartupSkip() {
        StartupSkipPending_ = 1;
        StartupSkipCount_ = kHoldBlocks;
    }
    void ReleaseStartupSkip() {
        if (StartupSkipPending_ == 0) return;
        const int32_t held = kHoldBlocks - StartupSkipCount_;
        StartupSkipCount_ = held >= kStartupSkipBlocks ? 0 : kStartupSkipBlocks - held;
    }

    enum class SkipStep {
        kNone,          // no skip pending: the block is assembled
        kDropped,       // dropped, the skip goes on
        kResynchronise  // dropped, the skip is over: commit the record with an empty change
    };
    // What the start-up skip does with the block that has just arrived.
    SkipStep StepStartupSkip() {
        if (StartupSkipPending_ == 0) return SkipStep::kNone;
        if (StartupSkipCount_ > 0) {
            --StartupSkipCount_;
            return SkipStep::kDropped;
        }
        StartupSkipPending_ = 0;
        return SkipStep::kResynchronise;
    }

    // ---- Measurement events ---------------------------------------------------------------

    // A fresh measurement: wait for the sync marker, then arming and settling; no frames.
    void Restart(int32_t arm_samples, int32_t settle_samples) {
        AwaitSync_ = 1;
        ArmCountdown_ = arm_samples;
        SettleSkip_ = settle_samples;
        FramesCollected_ = 0;
    }
    // After a FIFO-full: a fresh sync and settling; the arming countdown is not reloaded, so
    // the digitiser is not told of the settling again.
    void ResynchroniseAfterFifoFull(int32_t settle_samples) {
        SettleSkip_ = settle_samples;
        AwaitSync_ = 1;
        FramesCollected_ = 0;
    }
    // The measurement is discarded and taken again (its restart came with the commit).
    void RepeatMeasurement() { FramesCollected_ = 0; }
    // The measurement has all its frames and its completion step ran: the next one starts at
    // a fresh sync marker.
    void Completed() {
        FramesCollected_ = 0;
        AwaitSync_ = 1;
    }
    // Another analysis configuration: the frames taken so far belong to the old one.
    void Reconfigured() { FramesCollected_ = 0; }

    // ---- The frame scan -------------------------------------------------------------------

    // Advances block position `p` through the sync wait, arming and settling, in the order
    // the frame scan takes them, until a frame is due at the returned position (or the block
    // of `block_samples` samples is used up: a position at or past its end). `markers` are
    // the block's marker bytes (bit 0: sync), `step` the frame step S. `settling_start` runs
    // in the step in which the arming countdown reaches zero or below.
    template <class SettlingStart>
    int32_t ScanToFrame(int32_t p, const uint8_t* markers, int32_t block_samples, int32_t step,
                        SettlingStart&& settling_start) {
        while (p < block_samples) {
            if (AwaitSync_ != 0) {
                if ((markers[p] & 1u) == 0) {
                    ++p;
                    continue;
                }
                AwaitSync_ = 0;
                if (p % step != 0) {
                    p += step - p % step;  // frames start on the grid of S after the marker
                    continue;
                }
            }
            if (ArmCountdown_ > step) {
                ArmCountdown_ -= step;
                p += step;
                continue;
            }
            if (ArmCountdown_ > 0) {
                ArmCountdown_ -= step;
                p += step;
                settling_start();
                continue;
            }
            if (SettleSkip_ > 0) {
                SettleSkip_ -= step;
                p += step;
                continue;
            }
            return p;
        }
        return p;
    }

    // A frame was taken; true when the measurement of `frames_per_measurement` frames now has
    // all of them.
    bool FrameTaken(int32_t frames_per_measurement) {
        return FramesTaken(1, frames_per_measurement);
    }
    // `count` frames were taken, one frame step apart (never more than the measurement still
    // needs).
    bool FramesTaken(int32_t count, int32_t frames_per_measurement) {
        FramesCollected_ += count;
        return FramesCollected_ >= frames_per_measurement;
    }

    // ---- State ----------------------------------------------------------------------------

    bool StartupSkipPending() const { return StartupSkipPending_ != 0; }
    int32_t StartupSkipCount() const { return StartupSkipCount_; }
    bool AwaitSync() const { return AwaitSync_ != 0; }
    int32_t ArmCountdown() const { return ArmCountdown_; }
    int32_t SettleSkip() const { return SettleSkip_; }
    int32_t FramesCollected() const { return FramesCollected_; }

  private:
    static constexpr int32_t kHoldBlocks = INT32_MAX;

    uint8_t StartupSkipPending_ = 1;  // blocks are still to be dropped after a start
    int32_t StartupSkipCount_ = kStartupSkipBlocks;
    uint8_t AwaitSync_ = 1;        // waiting for a sync marker
    int32_t ArmCountdown_ = 0;     // samples
    int32_t SettleSkip_ = 0;       // samples
    int32_t FramesCollected_ = 0;  // frames taken of the measurement
};

}  // namespace zum::engine
