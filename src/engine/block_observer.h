// BlockObserver: what takes a copy of every block the digitiser delivers.
//
// The block callback (block_callback.h) hands each block to its observers: the oscilloscope
// and capture buffers, and the recording (audio/recording.h). An observer needs nothing else
// of the engine, so this interface stands alone.
#pragma once

#include <span>

namespace zum::engine {

// Something that takes a copy of every block as it arrives (the oscilloscope and capture
// buffers, the recording): called on the acquisition thread right after the block is copied,
// whether the acquisition runs or not, without EngineMutex. It must return quickly and never
// block on the main thread: the digitiser's FIFO fills while it runs.
class BlockObserver {
  public:
    virtual ~BlockObserver() = default;
    // `iq` is IqBlock: 12288 interleaved float I/Q pairs, valid for the call only.
    virtual void OnBlock(std::span<const float> iq) = 0;
};

}  // namespace zum::engine
