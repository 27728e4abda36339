// The live events of the web console as server-sent events, fanned out to every page that
// listens (GET /api/events).
//
// Each subscriber has a queue of its own, filled by Publish and emptied by the thread that
// writes its HTTP response; a subscriber that falls more than kMaxQueuedBytes behind (a
// stalled browser) is dropped rather than let the console's memory grow. The events of the
// current scan (from its "scan" event on: trace, peaks, final, done, error) are kept, so a
// page that connects later first gets the state, then that replay, then the live events.
// Close() ends every stream (at shut-down, before the HTTP server waits for its threads).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zum::client::web {

// "event: NAME\ndata: DATA\n\n" (DATA is one line).
std::string EventChunk(std::string_view name, std::string_view data);

class EventHub {
  public:
    static constexpr size_t kMaxQueuedBytes = 64u << 20;
    // The replay keeps bulk events (the traces) up to this size; later ones go live only, so
    // that a scan of many passes does not hold all of them (a page that connects then gets
    // the first passes, and every later event that is not bulk).
    static constexpr size_t kMaxReplayBulkBytes = 32u << 20;

    enum class Kept {
        kLive,        // sent to the pages listening now only (state)
        kReplay,      // also kept for pages that connect later, until the next scan begins
        kReplayBulk,  // kept as kReplay while the replay is below kMaxReplayBulkBytes
    };

    // The start of a scan: the replay is cleared and begins with this event.
    void BeginScan(std::string_view name, std::string_view data);
    void Publish(std::string_view name, std::string_view data, Kept kept);

    // A new subscriber whose queue holds `first` (the state event) and the replay.
    uint64_t Subscribe(const std::string& first);
    // What was queued for `id`, waiting up to `wait` for something: empty when nothing came
    // (time for a keep-alive), nothing when the stream is over (closed, dropped, unknown).
    std::optional<std::string> Next(uint64_t id, std::chrono::milliseconds wait);
    void Unsubscribe(uint64_t id);
    void Close();

    size_t Subscribers() const;
    // The events kept for the replay, and their bytes (for the tests and the figures).
    size_t ReplayEvents() const;
    size_t ReplayBytes() const;

  private:
    void QueueLocked(const std::string& chunk);

    struct Subscriber {
        std::string queued;
        bool dropped = false;
    };
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable changed_;
    std::map<uint64_t, Subscriber> subscribers_;
    std::vector<std::string> replay_;
    size_t replay_bytes_ = 0;
    uint64_t next_id_ = 1;
    bool closed_ = false;
};

}  // namespace zum::client::web
