#include "audio/recording_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace zum::audio {

int32_t ScaleToInt24(float value) {
    if (std::isnan(value)) return 0;
    const float scaled = std::nearbyint(value * kInt24FullScale);
    if (scaled >= 8388607.0f) return 8388607;
    if (scaled <= -8388608.0f) return -8388608;
    return static_cast<int32_t>(scaled);
}

void ConvertBlockToFrames(std::span<const float> iq, std::span<uint8_t> frames) {
    const size_t samples = std::min(iq.size(), frames.size() / 3);
    for (size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<uint32_t>(ScaleToInt24(iq[i]));
        uint8_t* p = frames.data() + 3 * i;
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
        p[2] = static_cast<uint8_t>(v >> 16);
    }
}

RecordingWriter::RecordingWriter(platform::Console& console, size_t queue_blocks)
    : console_(console), queue_blocks_(std::max<size_t>(queue_blocks, 1)) {}

RecordingWriter::~RecordingWriter() {
    End();
}

bool RecordingWriter::Allocate() {
    if (slots_) return true;
    // Zeroed, so that every page is in memory before the first block: the acquisition
    // thread's copies must not take page faults.
    slots_.reset(new (std::nothrow) float[queue_blocks_ * kBlockFloats]());
    if (!slots_) return false;
    try {
        frames_.assign(kBlockFloats * 3, 0);
    } catch (const std::bad_alloc&) {
        slots_.reset();
        return false;
    }
    return true;
}

bool RecordingWriter::Begin(RecordingFile& file, uint32_t block_limit) {
    if (thread_.joinable() || !slots_) return false;
    file_ = &file;
    block_limit_ = block_limit;
    produced_.store(0);
    consumed_.store(0);
    blocks_taken_.store(0);
    blocks_dropped_.store(0);
    blocks_written_.store(0);
    write_failed_.store(false);
    finish_.store(false);
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        file_ = nullptr;
        return false;
    }
    accepting_.store(true);
    return true;
}

WriterFigures RecordingWriter::End() {
    if (!thread_.joinable()) return last_figures_;
    accepting_.store(false);
    // A block being copied right now finishes first (one copy of 96 kB at most).
    while (offering_.load()) std::this_thread::yield();
    finish_.store(true);
    Wake();
    thread_.join();
    file_ = nullptr;
    last_figures_ = WriterFigures{blocks_taken_.load(), blocks_written_.load(),
                                  blocks_dropped_.load(), write_failed_.load()};
    return last_figures_;
}

void RecordingWriter::Wake() {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void RecordingWriter::Offer(std::span<const float> iq) {
    // offering_ and accepting_ are sequentially consistent with End's accepting_ and
    // offering_: either this call sees the recording ended, or End waits for it.
    offering_.store(true);
    if (accepting_.load() && iq.size() == kBlockFloats) {
        const uint32_t taken = blocks_taken_.load(std::memory_order_relaxed);
        if (taken < block_limit_) {
            const uint64_t head = produced_.load(std::memory_order_relaxed);
            if (head - consumed_.load(std::memory_order_acquire) >= queue_blocks_) {
                blocks_dropped_.fetch_add(1, std::memory_order_relaxed);
            } else {
                std::memcpy(Slot(head), iq.data(), kBlockFloats * sizeof(float));
                blocks_taken_.store(taken + 1, std::memory_order_relaxed);
                produced_.store(head + 1, std::memory_order_release);
                Wake();
            }
        }
    }
    offering_.store(false);
}

void RecordingWriter::Run() {
    uint64_t next = 0;
    bool drop_reported = false;
    const auto report_drops = [&] {
        if (drop_reported || blocks_dropped_.load(std::memory_order_relaxed) == 0) return;
        console_.Printf("Recording: blocks dropped, the disk does not keep up\n");
        drop_reported = true;
    };
    for (;;) {
        const uint32_t signal = wake_.load(std::memory_order_acquire);
        report_drops();
        if (next < produced_.load(std::memory_order_acquire)) {
            // After a failed write the rest is taken off the queue unwritten: the data
            // chunk ends with the last block the file took whole.
            if (!write_failed_.load(std::memory_order_relaxed)) {
                ConvertBlockToFrames({Slot(next), kBlockFloats}, frames_);
                if (file_->Write(frames_)) {
                    const uint32_t written = blocks_written_.load(std::memory_order_relaxed) + 1;
                    blocks_written_.store(written, std::memory_order_relaxed);
                    if (written == block_limit_)
                        console_.Printf("Recording: block limit reached (%u blocks)\n", written);
                } else {
                    write_failed_.store(true, std::memory_order_relaxed);
                    console_.Printf("Recording: write error, no more blocks written\n");
                }
            }
            ++next;
            consumed_.store(next, std::memory_order_release);
            continue;
        }
        // finish_ is set only after the last block was queued, so once it is seen the queue
        // is looked at once more before the thread ends.
        if (finish_.load(std::memory_order_acquire)) {
            if (next < produced_.load(std::memory_order_acquire)) continue;
            report_drops();
            break;
        }
        wake_.wait(signal, std::memory_order_acquire);
    }
}

}  // namespace zum::audio
