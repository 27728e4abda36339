// The store's commands: tracking-generator points (17, 18, 19), reload of all settings
// (20), the preselector band list (29) and the copy of calibration bands (52).
//
// A group of handlers over the settings store. The handlers that replace a table the
// acquisition thread reads (18, 19, 20) or change the calibration target (52) hold
// EngineMutex while they do so, the reload and the store only for the swap of the tables
// they read outside it; replies are sent after it is released, so no lock is held across
// socket I/O. The replies keep their fixed shapes whatever the database did: the outcome of
// 18, 20 and 52 (ok, or the reason) is recorded in the OperationOutcomes that the status
// command reports. Main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "commands/command_table.h"
#include "platform/console.h"
#include "store/operation_outcomes.h"
#include "store/settings_store.h"

namespace zum::commands {

class StoreCommands {
  public:
    // `engine_mutex` is EngineMutex. All four must outlive the group.
    StoreCommands(store::SettingsStore& store, store::OperationOutcomes& outcomes,
                  std::mutex& engine_mutex, platform::Console& console)
        : store_(store), outcomes_(outcomes), engine_mutex_(engine_mutex), console_(console) {}

    void Register(CommandTable& table);

    // The handlers, one per command (public for tests).
    void ReadTrackingCal(CommandRequest& request);   // 17: i32 n, n points
    void StoreTrackingCal(CommandRequest& request);  // 18: tag echo after the database work
    void SetTrackingCal(CommandRequest& request);    // 19: tag echo after the copy
    void ReloadSettings(CommandRequest& request);    // 20: zero byte after the reload
    void ReadPreselBands(CommandRequest& request);   // 29: i32 count, count u64 limits
    void CopyCalSection(CommandRequest& request);    // 52: tag echo first, then the copy

  private:
    store::SettingsStore& store_;
    store::OperationOutcomes& outcomes_;
    std::mutex& engine_mutex_;  // EngineMutex: guards the tables the engine reads
    platform::Console& console_;
};

// The points of a command 18 or 19 request: i32 n at offset 4, then n 16-byte points from
// offset 8 (u64 CalibFreq, f32 CalibLevel, i32 CalibRefLevel, little-endian). Nothing when
// n is negative or the n points do not fit in the payload received.
std::optional<std::vector<store::TrackingCalPoint>> DecodeTrackingPoints(
    std::span<const uint8_t> payload);

// Command 17's reply: i32 count, then the points in the same 16-byte form.
std::vector<uint8_t> EncodeTrackingReply(const store::TrackingCalTable& points);

// Command 29's reply: i32 count, then the u64 FreqStop values.
std::vector<uint8_t> EncodePreselReply(const store::PreselBandStops& stops);

}  // namespace zum::commands
