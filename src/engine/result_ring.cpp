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

void ResultRing::AppendByte(uint8_t byte) {
    const size_t next = write_position_ == kLastCell ? 0 : write_position_ + 1;
    write_position_ = next;
    if (next == read_position_) {
        // Full: the byte is lost and, with the write position on the read position, so is
        // everything unread.
        status_.Set(kRingOverflow);
        console_.Printf("BUFFER OVERFLOOW\n");
        return;
    }
    cells_[next] = byte;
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
    const size_t count = std::min(Unread(), out.size());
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
