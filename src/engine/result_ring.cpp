#include "engine/result_ring.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/byte_order.h"

namespace zum::engine {

ResultRing::ResultRing(platform::Console& console, platform::Sleeper& sleeper, MeasStatus& status)
    : console_(console), sleeper_(sleeper), status_(status), cells_(kCells, 0) {}

void ResultRing::AcquireRingBusy() {
    while (RingBusy.test_and_set(std::memory_order_acquire)) sleeper_.SleepMs(0);
}

void ResultRing::StartRecord() {
    record_start_ = write_position_;
    record_bytes_ = 0;
    record_dropped_ = false;
}

void ResultRing::EndRecord() {
    if (record_bytes_ > 0) record_lengths_.push_back(record_bytes_);
}

void ResultRing::AppendByte(uint8_t byte) {
    if (record_dropped_) return;
    const size_t next = write_position_ == kLastCell ? 0 : write_position_ + 1;
    if (next == read_position_) {
        // Full. The unread records before this one are discarded, so that the record is kept
        // whole from its first byte; the client is told by RingOverflow.
        status_.Set(kRingOverflow);
        console_.Printf("BUFFER OVERFLOOW\n");
        record_lengths_.clear();
        if (read_position_ == record_start_) {
            // Only a record larger than the whole ring gets here: it cannot be kept, and is
            // dropped with what it wrote so far.
            write_position_ = record_start_;
            record_bytes_ = 0;
            record_dropped_ = true;
            return;
        }
        read_position_ = record_start_;
    }
    write_position_ = next;
    cells_[next] = byte;
    ++record_bytes_;
}

void ResultRing::RecordWriter::AppendI32(int32_t value) {
    AppendU32(static_cast<uint32_t>(value));
}

void ResultRing::RecordWriter::AppendU32(uint32_t value) {
    std::array<uint8_t, 4> bytes{};
    StoreLe32(bytes.data(), value);
    for (const uint8_t b : bytes) ring_.AppendByte(b);
}

void ResultRing::RecordWriter::AppendF32(float value) {
    std::array<uint8_t, 4> bytes{};
    StoreLeF32(bytes.data(), value);
    for (const uint8_t b : bytes) ring_.AppendByte(b);
}

void ResultRing::Empty() {
    AcquireRingBusy();
    write_position_ = kLastCell;
    read_position_ = kLastCell;
    record_lengths_.clear();
    ReleaseRingBusy();
}

size_t ResultRing::Unread() const {
    return (write_position_ + kCells - read_position_) % kCells;
}

size_t ResultRing::UnreadBytes() {
    AcquireRingBusy();
    const size_t unread = Unread();
    ReleaseRingBusy();
    return unread;
}

size_t ResultRing::TakeRingContents(std::span<uint8_t> out) {
    AcquireRingBusy();
    size_t count = 0;
    while (!record_lengths_.empty() && count + record_lengths_.front() <= out.size()) {
        count += record_lengths_.front();
        record_lengths_.pop_front();
    }
    // The bytes start in the cell after the read position and may wrap past the last cell.
    const size_t first = read_position_ == kLastCell ? 0 : read_position_ + 1;
    const size_t before_wrap = std::min(count, kCells - first);
    if (before_wrap > 0) std::memcpy(out.data(), cells_.data() + first, before_wrap);
    if (count > before_wrap)
        std::memcpy(out.data() + before_wrap, cells_.data(), count - before_wrap);
    read_position_ = (read_position_ + count) % kCells;
    ReleaseRingBusy();
    return count;
}

}  // namespace zum::engine
