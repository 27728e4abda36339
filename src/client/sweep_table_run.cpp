#include "client/sweep_table_run.h"

#include <algorithm>
#include <chrono>

#include "client/sweep_client.h"
#include "platform/sleeper.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kStallText[] = "the sweep stopped on the server: ";

}  // namespace

bool IsSweepStall(const Error& error) {
    return error.kind == ErrorKind::kNoReply && error.text.rfind(kStallText, 0) == 0;
}

int DefaultStallMs(int meas_time_ms) {
    return 6 * (meas_time_ms + 200) + 2000;
}

Result<SweepTableRunResult> RunSweepTableOn(Client& client, const SweepTable& table,
                                            const SweepTableRunOptions& options,
                                            const SweepTableRunCallbacks& callbacks) {
    if (auto set = SetSweepTable(client, table); !set) return set.error();
    if (auto started = SweepStart(client); !started) return started.error();

    // Single: one record per entry; continuous: one per entry and pass. The sweep is over
    // once every record came, or, single, once the server reported the sweep done and had
    // nothing left (records lost to a full result buffer are not waited for).
    const bool continuous = table.operating_mode == kModeContinuousSweep;
    const size_t total = options.measurements;
    const int stall_ms = options.stall_ms > 0 ? std::min(options.stall_ms, options.max_wait_ms)
                                              : options.max_wait_ms;
    SweepTableRunResult run;
    bool overflow_told = false;
    platform::Sleeper sleeper;
    auto last_record = Clock::now();
    if (callbacks.progress) callbacks.progress(0, total);
    while (run.records.size() < total) {
        if (callbacks.cancelled && callbacks.cancelled()) {
            const auto stopped = SweepStop(client);
            return Error{ErrorKind::kInterrupted,
                         stopped ? kSweepStoppedOnCancel : kSweepNotStoppedOnCancel};
        }
        auto reply = ReadResults(client, table.freqs_hz, table.detector_mask);
        if (!reply) {
            (void)SweepStop(client);
            return reply.error();
        }
        run.status_seen |= reply->status;
        run.automatic_attenuation_cnt = reply->automatic_attenuation_cnt;
        if (reply->status & kStatusMaxAttenuation) ++run.replies_with_max_attenuation;
        if (reply->status & kStatusRingOverflow) ++run.replies_with_overflow;
        if ((reply->status & kStatusRingOverflow) && !overflow_told) {
            if (callbacks.notice) callbacks.notice(kResultBufferOverflowed);
            overflow_told = true;
        }
        if (!reply->records.empty()) {
            const size_t first = run.records.size();
            for (SweepRecord& record : reply.value().records)
                run.records.push_back(std::move(record));
            if (run.records.size() > total) run.records.resize(total);
            if (callbacks.records && run.records.size() > first) {
                callbacks.records(std::span<const SweepRecord>(run.records).subspan(first), first);
            }
            if (callbacks.progress) callbacks.progress(run.records.size(), total);
            last_record = Clock::now();
            continue;  // a bounded reply may have left more: read again at once
        }
        if (reply->status & kStatusSweepDone) {
            // Records missing at SweepDone: the server ended the run unmeasured (a refused
            // configuration), so nothing more will come.
            if (auto unmeasured =
                    SweepEndedUnmeasured(run.status_seen, run.records.size(), total)) {
                (void)SweepStop(client);
                return *unmeasured;
            }
            if (!continuous) break;
        }
        const auto waited_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_record)
                .count();
        if (waited_ms >= stall_ms) {
            // The server answers but measures nothing: its acquisition was stopped (another
            // client's stop, or a client slot closing), or it cannot measure. A stop sent now
            // does no harm to a stopped acquisition and ends a stuck one.
            (void)SweepStop(client);
            if (stall_ms < options.max_wait_ms) {
                return Error{ErrorKind::kNoReply, std::string(kStallText) + "no result for " +
                                                      std::to_string(stall_ms) + " ms after " +
                                                      std::to_string(run.records.size()) + " of " +
                                                      std::to_string(total) +
                                                      " measurements (stopped by another client?)"};
            }
            return Error{ErrorKind::kNoReply,
                         "no sweep result within " + std::to_string(options.max_wait_ms) + " ms"};
        }
        sleeper.SleepMs(static_cast<uint32_t>(options.poll_ms));
    }
    if (auto stopped = SweepStop(client); !stopped) return stopped.error();
    return run;
}

}  // namespace zum::client
