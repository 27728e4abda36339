// CmdGetServerStatus (0x8010): what the server runs without, and how its last store
// operations ended, for a client that must not take a fixed-shape reply for success.
//
// The replies of the store and reload commands never say whether the database work
// succeeded (peers rely on their shape), and start-up goes on whatever failed. This
// read-only command reports both: whether the settings are still the built-in defaults (no
// load has succeeded since start), the latest outcome of each store operation with its
// sequence number (a client compares it before and after its own request), and the start-up
// summary lines of the devices and stores that are not working. It takes no request bytes
// and changes nothing. Main thread.
//
// Reply, little-endian: u8 running_on_defaults; u8 outcome_count, then per outcome u8 kind
// (store::OperationKind), u32 sequence, u8 ok, u16 reason_len and the reason's UTF-8 bytes;
// u8 problem_count, then per problem u16 len and the text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/command_table.h"
#include "store/operation_outcomes.h"
#include "store/settings_store.h"

namespace zum::commands {

// The longest reason or problem text the reply carries, in bytes; a longer one is cut at a
// character boundary. Keeps the reply far below a frame's limit whatever a driver reports.
inline constexpr size_t kMaxStatusTextBytes = 1000;

struct ServerStatus {
    bool running_on_defaults = false;
    std::vector<std::pair<store::OperationKind, store::OperationOutcome>> outcomes;
    std::vector<std::string> problems;
};

std::vector<uint8_t> EncodeServerStatus(const ServerStatus& status);

class StatusCommand {
  public:
    // Every reference must outlive the command; `problems` is filled by the end of start-up.
    StatusCommand(const store::SettingsStore& store, const store::OperationOutcomes& outcomes,
                  const std::vector<std::string>& problems)
        : store_(store), outcomes_(outcomes), problems_(problems) {}

    void Register(CommandTable& table);
    void GetServerStatus(CommandRequest& request);

  private:
    const store::SettingsStore& store_;
    const store::OperationOutcomes& outcomes_;
    const std::vector<std::string>& problems_;
};

}  // namespace zum::commands
