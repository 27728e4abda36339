// OperationOutcomes: the result of the latest settings reload, tracking-calibration store,
// calibration-table copy and calibration-point store, kept for the client to read.
//
// The protocol replies of those commands say nothing about whether the database work
// succeeded (peers rely on their exact shape), so the server records each outcome here and
// a read-only status command reports it: zumctl uses it to exit non-zero with the server's
// reason instead of printing success for a failed operation.
//
// Threads: Record may be called from the main thread (command handlers) and from the
// acquisition thread (calibration completion); Latest from the main thread. One mutex
// guards the table; nothing is held across I/O.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace zum::store {

enum class OperationKind : uint8_t {
    kReloadSettings = 1,     // CmdReloadSettings, and the load at start-up
    kTrackingCalStore = 2,   // CmdStoreTrackingCal
    kCopyCalSection = 3,     // CmdCopyCalSection
    kCalibrationStore = 4,   // corrections stored by a calibration sweep slice
};
inline constexpr std::size_t kOperationKindCount = 4;

struct OperationOutcome {
    uint32_t sequence = 0;   // counts every Record of this kind, from 1
    bool ok = false;
    std::string reason;      // empty when ok; else what failed, in the console's words
};

class OperationOutcomes {
public:
    void Record(OperationKind kind, bool ok, std::string reason = {}) {
        std::lock_guard lock(mutex_);
        OperationOutcome& slot = slots_[Index(kind)];
        slot.sequence += 1;
        slot.ok = ok;
        slot.reason = ok ? std::string{} : std::move(reason);
    }

    // The latest outcome of this kind, or nothing when none was recorded yet.
    std::optional<OperationOutcome> Latest(OperationKind kind) const {
        std::lock_guard lock(mutex_);
        const OperationOutcome& slot = slots_[Index(kind)];
        if (slot.sequence == 0) return std::nullopt;
        return slot;
    }

private:
    static std::size_t Index(OperationKind kind) { return static_cast<std::size_t>(kind) - 1; }

    mutable std::mutex mutex_;
    std::array<OperationOutcome, kOperationKindCount> slots_{};
};

}  // namespace zum::store
