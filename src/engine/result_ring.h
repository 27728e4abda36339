// ResultRing: the byte ring through which result records reach the client.
//
// The completion steps of the engine append whole records on the acquisition thread; the
// results command takes every unread byte on the main thread. 524 289 cells hold at most
// 524 288 unread bytes. Both positions start on the last cell, the state "empty". The ring
// knows where each unread record begins, so that no record reaches the client in part: a
// record that finds the ring full discards every unread record before it (RingOverflow is set
// in MeasStatus and "BUFFER OVERFLOOW\n" printed) and is then stored whole from its first
// byte; and a take returns whole records only. Multi-byte fields go little-endian.
//
// RingBusy is the ring's own lock between the two threads: an atomic test-and-set, waited for
// with zero-length sleeps. Each side holds it for a whole record (RecordWriter) or a whole
// copy (TakeRingContents), so the client never takes half a record. Every member is
// thread-safe through RingBusy.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "engine/meas_status.h"
#include "platform/console.h"
#include "platform/sleeper.h"

namespace zum::engine {

class ResultRing {
  public:
    static constexpr size_t kCells = 0x80000 + 1;
    static constexpr size_t kCapacityBytes = kCells - 1;
    static constexpr size_t kLastCell = kCells - 1;

    // `sleeper` gives up the processor while RingBusy is held elsewhere; `status` receives
    // RingOverflow. All three must outlive the ring. The ring starts empty.
    ResultRing(platform::Console& console, platform::Sleeper& sleeper, MeasStatus& status);
    ResultRing(const ResultRing&) = delete;
    ResultRing& operator=(const ResultRing&) = delete;

    // Holds RingBusy from construction to destruction and appends one record's bytes.
    class RecordWriter {
      public:
        ~RecordWriter() {
            ring_.EndRecord();
            ring_.ReleaseRingBusy();
        }
        RecordWriter(const RecordWriter&) = delete;
        RecordWriter& operator=(const RecordWriter&) = delete;

        // Appends one byte (see the header comment for a full ring).
        void AppendRecordByte(uint8_t byte) { ring_.AppendByte(byte); }
        void AppendI32(int32_t value);
        void AppendU32(uint32_t value);
        void AppendF32(float value);

      private:
        friend class ResultRing;
        explicit RecordWriter(ResultRing& ring) : ring_(ring) {
            ring_.AcquireRingBusy();
            ring_.StartRecord();
        }
        ResultRing& ring_;
    };

    // Takes RingBusy (waiting for it) for one record.
    [[nodiscard]] RecordWriter BeginRecord() { return RecordWriter(*this); }

    // Both positions back to the last cell: the ring is empty. Initialisation and the
    // commands that discard results (sweep table, sweep start, stop, next calibration
    // frequency).
    //
    // Those commands "clear RingBusy" with it. Here the ring takes RingBusy and releases it
    // instead of clearing the flag blindly: the commands run on the main thread under
    // EngineMutex, so the engine cannot hold RingBusy then and the results command (main
    // thread too) cannot either; taking it is the same in effect and can never release a
    // lock another thread holds in the middle of a record.
    void Empty();

    // Copies the unread records, oldest first (in ring order, after the last cell cell 0),
    // into `out` and marks them read. Takes whole records only, as many as fit in out.size()
    // bytes; the rest stay unread for the next call. Returns the number of bytes taken; an
    // empty ring, or a first record larger than `out`, yields 0.
    size_t TakeRingContents(std::span<uint8_t> out);

    // Bytes not yet taken.
    size_t UnreadBytes();

  private:
    void AcquireRingBusy();
    void ReleaseRingBusy() { RingBusy.clear(std::memory_order_release); }
    void StartRecord();             // RingBusy held
    void EndRecord();               // RingBusy held
    void AppendByte(uint8_t byte);  // RingBusy held
    size_t Unread() const;          // RingBusy held

    platform::Console& console_;
    platform::Sleeper& sleeper_;
    MeasStatus& status_;

    std::atomic_flag RingBusy;  // guards everything below
    std::vector<uint8_t> cells_;
    size_t write_position_ = kLastCell;
    size_t read_position_ = kLastCell;
    // Where the record being appended starts (the write position before its first byte) and
    // its bytes so far; the lengths of the unread records, oldest first.
    size_t record_start_ = kLastCell;
    size_t record_bytes_ = 0;
    bool record_dropped_ = false;  // larger than the ring: its remaining bytes are ignored
    std::deque<size_t> record_lengths_;
};

}  // namespace zum::engine
