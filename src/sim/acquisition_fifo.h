// The simulated digitiser's acquisition and FIFO on the stream clock.
//
// The box digitises continuously: block k begins where block k - 1 ended, 12288 samples at
// the output rate in force when it began, whatever the consumer does. What a block needs to
// be rendered later (the registers, the front end and the scene as they were when it began,
// its place on the stream clock and its noise numbering) is kept here in its place in the
// FIFO; its samples are made only when it is handed over, and come out exactly as if they
// had been made when it was digitised. A consumer that falls more than the FIFO depth
// behind loses the oldest blocks.
//
// SimDigitiser owns one and calls it under its state mutex; it has no clock of its own:
// times are stream seconds, the wall-clock time since the stream's epoch. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "sim/digitiser_registers.h"
#include "sim/front_end_state.h"
#include "sim/scene.h"

namespace zum::sim {

// Stream times within this of each other are the same instant (the clock counts nanoseconds,
// the stream seconds): a block that begins or ends at the very moment the clock is read has
// begun or ended.
inline constexpr double kSameInstantS = 1.0e-9;

// Everything in force at the box when a block began that decides its samples.
struct BlockSettings {
    DigitiserRegisters registers;
    std::optional<FrontEndAnalogState> front_end;   // none: no conversion path attached
    std::shared_ptr<const SceneDescription> scene;  // null: nothing at the antenna
    OutsideGeneratorState generator;
};

// One block the box has begun digitising.
struct AcquiredBlock {
    uint64_t sequence = 0;  // blocks begun before it since the box was built
    double start_s = 0.0;   // stream time of its first sample
    double rate_hz = 0.0;   // output rate in force when it began
    uint64_t noise_index = 0;
    bool marker = false;  // carries the sync marker at its first sample
    BlockSettings settings;

    double EndS() const;
    // Whether its last sample has been digitised by stream time `now_s`.
    bool CompleteBy(double now_s) const { return now_s + kSameInstantS >= EndS(); }
};

class AcquisitionFifo {
  public:
    // `depth_samples` is raised to two blocks when smaller: a block is handed over only once
    // it is complete, by when the next one is being digitised, so a FIFO of less than two
    // blocks would lose every block.
    AcquisitionFifo(double high_rate_hz, double low_rate_hz, uint64_t depth_samples);

    // Stream time at which the next block begins.
    double NextBeginS() const;

    // Paced: begins every block whose first sample falls at or before `now_s`, with
    // `settings` (the first of them with the marker when `marker_pending`, which is then
    // cleared), and then loses the oldest blocks while more than the depth has been digitised
    // and not taken. Returns the blocks lost by this call.
    uint64_t AcquireUntil(double now_s, const BlockSettings& settings, bool& marker_pending);
    // Unpaced: begins the next block now, whatever the time.
    void AcquireNext(const BlockSettings& settings, bool& marker_pending);

    bool Empty() const { return blocks_.empty(); }
    // The oldest block not yet taken (null when none).
    const AcquiredBlock* Oldest() const { return blocks_.empty() ? nullptr : &blocks_.front(); }
    AcquiredBlock TakeOldest();
    // Forgets every block not yet taken (the stream stopped); the stream clock goes on from
    // where the acquisition stopped.
    void Clear() { blocks_.clear(); }

    uint64_t BlocksLost() const { return lost_; }

  private:
    // Starts a new segment of the stream clock when the output rate changes.
    void FollowRate(double rate_hz);
    void Begin(const BlockSettings& settings, bool& marker_pending);
    // Blocks digitised and waiting, and the samples of the one being digitised, at `now_s`.
    uint64_t SamplesHeld(double now_s) const;

    const double high_rate_hz_;
    const double low_rate_hz_;
    const uint64_t depth_samples_;
    std::deque<AcquiredBlock> blocks_;
    // The next block begins at segment_start_s_ + segment_samples_ / segment_rate_hz_.
    double segment_start_s_ = 0.0;
    double segment_rate_hz_ = 0.0;
    uint64_t segment_samples_ = 0;
    uint64_t noise_index_ = 0;  // of the next block
    uint64_t sequence_ = 0;     // of the next block
    uint64_t lost_ = 0;
};

}  // namespace zum::sim
