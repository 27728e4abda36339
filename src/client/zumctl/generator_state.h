// What zumctl last set the tracking generator to, per server: the server has no command that
// reads the generator back, so zumctl keeps the last setting it sent (trgen set, and the
// state a calibration restored) in a small file, one per host and port:
//   $ZUMCTL_STATE_DIR, else $XDG_RUNTIME_DIR/zumctl, else $XDG_CACHE_HOME/zumctl, else
//   $HOME/.cache/zumctl; the file "trgen-<host>-<port>" holds "on|off <freq_hz> <level>".
// No file (or an unreadable one) means nothing was set: the generator is off, as the
// server starts it. Another client, or a server restart, changes the generator without the
// file knowing; `zumctl trgen get` says so. Used by the trgen and calibrate subcommands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "client/client.h"

namespace zum::client {

struct GeneratorState {
    bool on = false;
    uint64_t freq_hz = 0;
    float level = 0.0f;
};

// The state file for the server of `options`; nothing when no directory is known.
std::optional<std::filesystem::path> GeneratorStatePath(const ClientOptions& options);
// The state last recorded for that server; nothing when none was.
std::optional<GeneratorState> LoadGeneratorState(const ClientOptions& options);
// Records `state`; false when the file cannot be written (the directory is made first).
bool SaveGeneratorState(const ClientOptions& options, const GeneratorState& state);

}  // namespace zum::client
