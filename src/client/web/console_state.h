// What the web console shows of itself: the measurement server (address, whether it answered,
// its identity as last read), the receiver (the attenuation the scan set, the counters of
// the results replies' status, the tracking generator as zumctl last set it), the scan
// (state, phase, progress, last message) and whether the console holds a client slot.
// Plain data; json_codec turns it into the /api/state object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zum::client::web {

struct IdentityView {
    std::string driver;
    std::string hardware_version;
    std::string serial_number;
    std::string server_version;
};

struct GeneratorView {
    bool on = false;
    uint64_t freq_hz = 0;
    double level_dbuv = 0.0;
    bool known = false;  // false: nothing recorded (the generator is off, as the server starts it)
};

struct ReceiverView {
    std::optional<int> attenuation_db;  // of the sweep running or last run
    std::optional<bool> auto_ranging;   // the server has no command that reads it: unknown
    // Counted over the current scan, from the status of its results replies: over-range at
    // the largest attenuation, a result buffer that overflowed (results lost), and the
    // server's automatic-attenuation counter summed over the scan's sweeps.
    uint32_t over_range_count = 0;
    uint32_t fifo_full_count = 0;
    uint32_t automatic_attenuation_count = 0;
    GeneratorView generator;
};

struct ScanView {
    std::string state = "idle";  // idle, running, stopping, done, stopped, failed
    std::string phase;           // "prescan 1/2", "final 1/1"
    double progress = 0.0;       // of the phase's sweep
    std::string message;
    std::string setup_name;
};

struct ServerView {
    std::string address;
    bool reachable = false;
    std::optional<std::string> error;
    std::optional<IdentityView> identity;
};

struct ConsoleState {
    ServerView server;
    ReceiverView receiver;
    ScanView scan;
    bool slot_held = false;
};

}  // namespace zum::client::web
