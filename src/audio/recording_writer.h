// The recording's sample path: blocks from the acquisition thread into a queue of
// preallocated buffers, and a thread of its own that turns them into 24-bit I/Q frames and
// writes them to the recording file.
//
// The acquisition thread only copies (Offer): it never allocates, never takes a lock and
// never waits for the disk, so a slow disk cannot make the digitiser's FIFO overflow.
// When the writer falls behind and every buffer is full, the block is dropped and counted:
// the recording has a gap rather than the measurement a FIFO-full, and the console says so
// once per recording ("Recording: blocks dropped, the disk does not keep up\n"). The queue
// holds kDefaultQueueBlocks blocks, half a second at 6.144 MS/s.
//
// Begin and End run on the main thread (the recording's start and stop); the writer
// thread lives from Begin to End. Used by Recording (recording.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "audio/recording_file.h"
#include "platform/console.h"

namespace zum::audio {

// Floats of one block: 12288 interleaved I/Q pairs.
inline constexpr size_t kBlockFloats = 2 * 12288;
inline constexpr size_t kDefaultQueueBlocks = 256;

// Full scale of the 24-bit samples. The digitiser delivers a sine at ADC full scale as a
// complex exponential of amplitude 1.0, so +-1.0 is written as +-(2^23 - 1); anything beyond
// (noise peaks on an overdriven input) is clamped to the 24-bit range, and a value that is
// not a number is written as 0.
inline constexpr float kInt24FullScale = 8388607.0f;
int32_t ScaleToInt24(float value);
// One block as 12288 frames of I then Q, each a 24-bit little-endian two's-complement
// sample: `iq` holds 2n floats, `frames` 6n bytes.
void ConvertBlockToFrames(std::span<const float> iq, std::span<uint8_t> frames);

// What one recording's writer did.
struct WriterFigures {
    uint32_t blocks_taken = 0;    // blocks queued for the file (at most the block limit)
    uint32_t blocks_written = 0;  // blocks the file took whole
    uint32_t blocks_dropped = 0;  // blocks that found the queue full
    bool write_failed = false;    // a write failed; nothing was written after it
};

class RecordingWriter {
  public:
    // `queue_blocks` buffers of one block each (at least 1); none is made before Allocate.
    RecordingWriter(platform::Console& console, size_t queue_blocks = kDefaultQueueBlocks);
    // Ends a writer thread still running.
    ~RecordingWriter();
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Makes the buffers, the first time only (they are kept for the next recordings).
    // False when they cannot be made. Main thread.
    bool Allocate();

    // Starts taking blocks for `file`, which is open and positioned after the header and
    // must stay so until End: counters cleared, the writer thread started. At most
    // `block_limit` blocks are taken; later ones are left out (not counted as dropped).
    // False when the thread cannot start or the buffers are missing. Main thread.
    bool Begin(RecordingFile& file, uint32_t block_limit);

    // Stops taking blocks, waits until every queued block is written and the thread has
    // ended, and returns the figures. Does nothing (returns the last figures) when no
    // writer runs. Main thread.
    WriterFigures End();

    // The acquisition thread's call for every block: copies `iq` (kBlockFloats floats; any
    // other size is ignored) into a free buffer and returns. Lock-free, never allocates.
    void Offer(std::span<const float> iq);

    // Blocks queued for the file so far in this (or the latest) recording. Any thread.
    uint32_t BlocksTaken() const { return blocks_taken_.load(std::memory_order_relaxed); }

  private:
    void Run();
    void Wake();
    float* Slot(uint64_t index) { return slots_.get() + (index % queue_blocks_) * kBlockFloats; }

    platform::Console& console_;
    const size_t queue_blocks_;
    std::unique_ptr<float[]> slots_;  // queue_blocks_ blocks, made once
    std::vector<uint8_t> frames_;     // one block as frames, the writer thread's
    RecordingFile* file_ = nullptr;   // the writer thread's between Begin and End
    uint32_t block_limit_ = 0;
    std::thread thread_;
    WriterFigures last_figures_;

    // The single-producer, single-consumer queue: the acquisition thread advances
    // produced_, the writer thread consumed_; a block sits in Slot(i) for consumed_ <= i <
    // produced_.
    std::atomic<uint64_t> produced_{0};
    std::atomic<uint64_t> consumed_{0};
    // Whether Offer takes blocks, and whether one is inside Offer now: End clears the first
    // and then waits for the second to clear, so no block lands after the writer's last.
    std::atomic<bool> accepting_{false};
    std::atomic<bool> offering_{false};
    // Bumped (and notified) for every block queued and for the end; the writer waits on it.
    std::atomic<uint32_t> wake_{0};
    std::atomic<bool> finish_{false};
    std::atomic<uint32_t> blocks_taken_{0};
    std::atomic<uint32_t> blocks_dropped_{0};
    std::atomic<uint32_t> blocks_written_{0};
    std::atomic<bool> write_failed_{false};
};

}  // namespace zum::audio
