// The web console's side of the measurement server: one scan at a time on a thread of its
// own, what the console knows of the server and the receiver, and the events of the scan.
//
// Client slots: the server has two. The console takes one only while it drives the receiver:
// a short connection checks the server before a scan (so that an unreachable or full server
// is told at once, as a 503), the scan's own connection lasts from its first sweep to its
// end, and an idle console holds none, leaving both to zumctl and other clients. The check
// waits one reply time-out (not the several a scan's calls wait) before it reports the
// server busy: a server whose slots are both taken holds a new connection unanswered.
//
// The server's identity is read by that check and by a probe at start (and again every
// 10 s while the server was not reachable); the tracking generator is what zumctl last set
// (its state file, read through `read_generator`); the receiver's counters come from the
// status of the scan's results replies.
//
// Events: the scan's start ("scan"), its prescan bins ("trace", new bins only, coalesced: the
// bins that came are sent at most once per `trace_interval`, one event per range and pass
// they belong to, and the rest at the end of each sweep), the peaks, each final row, its end
// ("done", and "error" when it failed), and "state" on every change (at most one per
// `state_interval` while a sweep runs; at once on a change of the scan's state).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "client/client.h"
#include "client/precompliance/scan_report.h"
#include "client/precompliance/scan_run.h"
#include "client/web/console_state.h"
#include "client/web/data_folder.h"
#include "client/web/event_stream.h"

namespace zum::client::web {

struct ConsoleOptions {
    ClientOptions server;                           // the measurement server and its time-outs
    std::filesystem::path data_dir = "data";        // setups/, limits/, transducers/
    std::function<GeneratorView()> read_generator;  // nothing: not known
    int poll_ms = 50;                               // wait after an empty results read
    std::optional<int> stall_ms;                    // nothing: the default of each sweep
    std::chrono::milliseconds trace_interval{200};
    std::chrono::milliseconds state_interval{250};
    std::chrono::milliseconds probe_interval{10000};
};

// What the trace events of the scans so far amounted to.
struct TraceFigures {
    uint64_t events = 0;
    uint64_t bins = 0;
    uint64_t bytes = 0;  // of their data
};

class ConsoleSession {
  public:
    ConsoleSession(ConsoleOptions options, EventHub& hub);
    ~ConsoleSession();  // Shutdown()
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    struct Reply {
        int status = 200;
        nlohmann::json body;
    };
    // POST /api/scan/start: 202, or 400 refused, 409 running, 503 unreachable or busy.
    Reply StartScan(const nlohmann::json& setup);
    // POST /api/scan/stop: asks a running scan to stop; 200 either way.
    Reply StopScan();

    ConsoleState State() const;
    // A subscription of the event hub that begins with the state and the scan's replay.
    uint64_t Subscribe();
    // The report of the last scan that was measured to its end; null before one was.
    std::shared_ptr<const precompliance::ScanReport> LastReport() const;
    const DataFolder& Data() const { return data_; }
    TraceFigures Traces() const;

    // Stops a running scan (the sweep stopped on the server) and waits for its thread.
    void Shutdown();

  private:
    class Observer;
    friend class Observer;

    struct Check {
        std::optional<Error> error;
    };
    // A short connection: the identity read, the slot given back. Updates the server view.
    Check CheckServer();
    void RunScan(precompliance::PreparedScan scan);
    void Monitor();
    void PublishStateLocked();
    void MaybePublishStateLocked();

    ConsoleOptions options_;
    EventHub& hub_;
    DataFolder data_;

    std::atomic<bool> checking_{false};  // a server check runs: the monitor skips its turn

    mutable std::mutex mutex_;  // guards everything below; events are published under it
    ConsoleState state_;
    bool scan_running_ = false;
    std::shared_ptr<const precompliance::ScanReport> last_report_;
    std::chrono::steady_clock::time_point last_state_sent_{};
    bool state_dirty_ = false;
    TraceFigures traces_;
    std::thread scan_thread_;
    bool shut_down_ = false;
    std::condition_variable monitor_wake_;
    std::atomic<bool> cancel_{false};
    std::thread monitor_thread_;  // last: starts once everything above is set
};

}  // namespace zum::client::web
