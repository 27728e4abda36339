// The soak's resource watch: the server's memory over the run and its console afterwards.
//
// The RSS sampler reads the server's resident set (Linux: /proc/<pid>/status) every 250 ms
// on a thread of its own, from the end of the warm-up (the first quarter of the run) until
// it is stopped; its figures are checked against a bound on their growth. The console check
// reads the server's log and keeps the lines that report a fault the soak did not provoke.
// Used by RunSoak (and the checks by the soak's tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zum::client {

// RSS of the server in KiB: after the warm-up, the highest sampled since, and at the end.
struct RssFigures {
    bool measured = false;
    uint64_t start_kib = 0;
    uint64_t peak_kib = 0;
    uint64_t end_kib = 0;
};

// The VmRSS value of a /proc/<pid>/status text, in KiB; nothing when it has none.
std::optional<uint64_t> ParseVmRssKib(std::string_view status_text);

// Lines of a server console log that report a fault: every line after the end of start-up
// ("HW Configuration Completed!", when the log holds it) that speaks of an error, a failure
// or memory, apart from those a soak provokes on purpose (frame errors, receive errors of
// dropped connections, ring overflow, FIFO-full, over-range) and the state word.
std::vector<std::string> UnexpectedConsoleLines(std::string_view console_text);

namespace soak {

using Clock = std::chrono::steady_clock;

// When the warm-up of a run of `seconds` that began at `begin` ends: after its first quarter.
Clock::time_point WarmUpEnd(Clock::time_point begin, uint32_t seconds);

// Samples the RSS of process `pid` (nothing when pid <= 0) from `warm_until` on, until
// Stop. In the first quarter of the run the server's allocator fills its arenas, the engine
// makes its buffers for each analysis configuration and the simulated devices fill their
// bounded call logs, so RSS rises steeply and then levels off; growth after that is what a
// leak looks like.
class RssSampler {
  public:
    RssSampler(int pid, Clock::time_point warm_until);
    ~RssSampler() { Stop(); }
    RssSampler(const RssSampler&) = delete;
    RssSampler& operator=(const RssSampler&) = delete;

    // Takes a last sample, ends the thread and returns the figures (again on a later call).
    RssFigures Stop();

  private:
    void Loop();

    int pid_;
    Clock::time_point warm_until_;
    std::mutex mutex_;  // guards stop_ and figures_
    std::condition_variable wake_;
    bool stop_ = false;
    RssFigures figures_;
    std::thread thread_;
};

// The failure of the RSS check of process `pid` (none when pid <= 0 or the end value lies
// within `max_growth_kib` above the start value).
std::optional<std::string> RssFailure(int pid, const RssFigures& rss, uint64_t max_growth_kib);

// The failures the server's console log at `path` shows: its unexpected lines, or that it
// cannot be read.
std::vector<std::string> ServerLogFailures(const std::string& path);

}  // namespace soak
}  // namespace zum::client
