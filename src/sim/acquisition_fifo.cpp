#include "sim/acquisition_fifo.h"

#include <algorithm>
#include <cmath>

#include "hardware/acquisition_driver.h"

namespace zum::sim {
namespace {

constexpr uint64_t kBlockSamples = hardware::kSamplesPerBlock;

}  // namespace

double AcquiredBlock::EndS() const {
    return start_s + static_cast<double>(kBlockSamples) / rate_hz;
}

AcquisitionFifo::AcquisitionFifo(double high_rate_hz, double low_rate_hz, uint64_t depth_samples)
    : high_rate_hz_(high_rate_hz),
      low_rate_hz_(low_rate_hz),
      depth_samples_(std::max(depth_samples, 2 * kBlockSamples)) {}

double AcquisitionFifo::NextBeginS() const {
    if (segment_rate_hz_ <= 0.0) return segment_start_s_;
    return segment_start_s_ + static_cast<double>(segment_samples_) / segment_rate_hz_;
}

void AcquisitionFifo::FollowRate(double rate_hz) {
    if (rate_hz == segment_rate_hz_) return;
    segment_start_s_ = NextBeginS();
    segment_rate_hz_ = rate_hz;
    segment_samples_ = 0;
}

void AcquisitionFifo::Begin(const BlockSettings& settings, bool& marker_pending) {
    blocks_.push_back({.sequence = sequence_,
                       .start_s = NextBeginS(),
                       .rate_hz = segment_rate_hz_,
                       .noise_index = noise_index_,
                       .marker = marker_pending,
                       .settings = settings});
    marker_pending = false;
    segment_samples_ += kBlockSamples;
    noise_index_ += kBlockSamples;
    ++sequence_;
}

uint64_t AcquisitionFifo::AcquireUntil(double now_s, const BlockSettings& settings,
                                       bool& marker_pending) {
    FollowRate(settings.registers.LowRate() ? low_rate_hz_ : high_rate_hz_);
    const double ahead_s = now_s + kSameInstantS - NextBeginS();
    uint64_t lost = 0;
    if (ahead_s >= 0.0) {
        // Every block begun by now has the same settings and rate: how many there are is
        // arithmetic, and only the newest that fit in the FIFO need a place in it (after a
        // stall of minutes this is not one entry per block).
        const auto begun =
            static_cast<uint64_t>(std::floor(ahead_s * segment_rate_hz_ / kBlockSamples)) + 1;
        const uint64_t room = depth_samples_ / kBlockSamples + 1;
        if (begun > room) {
            const uint64_t skipped = begun - room;
            lost += blocks_.size() + skipped;
            blocks_.clear();
            marker_pending = false;  // its block is among the lost
            segment_samples_ += skipped * kBlockSamples;
            noise_index_ += skipped * kBlockSamples;
            sequence_ += skipped;
        }
        for (uint64_t i = 0; i < std::min(begun, room); ++i) Begin(settings, marker_pending);
    }
    while (blocks_.size() > 1 && SamplesHeld(now_s) > depth_samples_) {
        blocks_.pop_front();
        ++lost;
    }
    lost_ += lost;
    return lost;
}

void AcquisitionFifo::AcquireNext(const BlockSettings& settings, bool& marker_pending) {
    FollowRate(settings.registers.LowRate() ? low_rate_hz_ : high_rate_hz_);
    Begin(settings, marker_pending);
}

uint64_t AcquisitionFifo::SamplesHeld(double now_s) const {
    if (blocks_.empty()) return 0;
    const AcquiredBlock& newest = blocks_.back();
    const double digitised = std::floor((now_s + kSameInstantS - newest.start_s) * newest.rate_hz);
    const auto partial =
        static_cast<uint64_t>(std::clamp(digitised, 0.0, static_cast<double>(kBlockSamples)));
    return (blocks_.size() - 1) * kBlockSamples + partial;
}

AcquiredBlock AcquisitionFifo::TakeOldest() {
    AcquiredBlock oldest = std::move(blocks_.front());
    blocks_.pop_front();
    return oldest;
}

}  // namespace zum::sim
