#include "client/zumctl/sweep_run.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "client/sweep_client.h"
#include "client/zumctl/output.h"
#include "platform/interrupt_watch.h"
#include "platform/sleeper.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProgressWidth = 30;

void ShowProgress(CommandContext& context, const char* label, size_t done, size_t total) {
    const size_t filled = total == 0 ? kProgressWidth : done * kProgressWidth / total;
    const std::string bar = std::string(filled, '#') + std::string(kProgressWidth - filled, '.');
    context.console.ErrorPrintf("\r%s [%s] %zu/%zu entries", label, bar.c_str(), done, total);
}

}  // namespace

int DefaultStallMs(int meas_time_ms) {
    return 6 * (meas_time_ms + 200) + 2000;
}

std::optional<SweepRunResult> RunSweepTable(CommandContext& context, Client& client,
                                            const SweepTable& table, const SweepRunOptions& options,
                                            int& exit_status) {
    const auto fail = [&](const Error& error) {
        exit_status = Fail(context.console, error);
        return std::nullopt;
    };
    if (auto set = SetSweepTable(client, table); !set) return fail(set.error());
    if (auto started = SweepStart(client); !started) return fail(started.error());

    // Single: one record per entry; continuous: one per entry and pass. The sweep is over
    // once every record came, or, single, once the server reported the sweep done and had
    // nothing left (records lost to a full result buffer are not waited for).
    const bool continuous = table.operating_mode == kModeContinuousSweep;
    const size_t total = options.measurements;
    const int stall_ms = options.stall_ms > 0 ? std::min(options.stall_ms, options.max_wait_ms)
                                              : options.max_wait_ms;
    SweepRunResult run;
    bool overflow_told = false;
    platform::Sleeper sleeper;
    auto last_record = Clock::now();
    ShowProgress(context, options.label, 0, total);
    while (run.records.size() < total) {
        if (platform::InterruptWatch::Interrupted()) {
            context.console.ErrorPrintf("\n");
            const auto stopped = SweepStop(client);
            context.console.ErrorPrintf(
                stopped ? "zumctl: interrupted; the sweep was stopped on the server\n"
                        : "zumctl: interrupted; the sweep could not be stopped on the server "
                          "(run zumctl stop)\n");
            exit_status = kExitInterrupted;
            return std::nullopt;
        }
        auto reply = ReadResults(client, table.freqs_hz, table.detector_mask);
        if (!reply) {
            context.console.ErrorPrintf("\n");
            (void)SweepStop(client);
            return fail(reply.error());
        }
        run.status_seen |= reply->status;
        run.automatic_attenuation_cnt = reply->automatic_attenuation_cnt;
        if ((reply->status & kStatusRingOverflow) && !overflow_told) {
            context.console.ErrorPrintf(
                "\nzumctl: the server's result buffer overflowed; results were lost\n");
            overflow_told = true;
        }
        if (!reply->records.empty()) {
            for (SweepRecord& record : reply.value().records)
                run.records.push_back(std::move(record));
            if (run.records.size() > total) run.records.resize(total);
            ShowProgress(context, options.label, run.records.size(), total);
            last_record = Clock::now();
            continue;  // a bounded reply may have left more: read again at once
        }
        if (reply->status & kStatusSweepDone) {
            // Records missing at SweepDone: the server ended the run unmeasured (a refused
            // configuration), so nothing more will come.
            if (auto unmeasured =
                    SweepEndedUnmeasured(run.status_seen, run.records.size(), total)) {
                context.console.ErrorPrintf("\n");
                (void)SweepStop(client);
                return fail(*unmeasured);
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
            context.console.ErrorPrintf("\n");
            (void)SweepStop(client);
            if (stall_ms < options.max_wait_ms) {
                return fail(
                    Error{ErrorKind::kNoReply, "the sweep stopped on the server: no result for " +
                                                   std::to_string(stall_ms) + " ms after " +
                                                   std::to_string(run.records.size()) + " of " +
                                                   std::to_string(total) +
                                                   " measurements (stopped by another client?)"});
            }
            return fail(
                Error{ErrorKind::kNoReply,
                      "no sweep result within " + std::to_string(options.max_wait_ms) + " ms"});
        }
        sleeper.SleepMs(static_cast<uint32_t>(options.poll_ms));
    }
    context.console.ErrorPrintf("\n");
    if (auto stopped = SweepStop(client); !stopped) return fail(stopped.error());
    if (run.status_seen & kStatusMaxAttenuation) {
        context.console.ErrorPrintf(
            "zumctl: over-range with the largest attenuation; levels may read low\n");
    }
    if (run.automatic_attenuation_cnt > 0 && !context.json) {
        context.console.ErrorPrintf(
            "zumctl: over-range: the server raised the attenuation above %d dB for %u of the "
            "measurements (automatic attenuation; the levels stay calibrated)\n",
            table.attenuation_db, run.automatic_attenuation_cnt);
    }
    return run;
}

}  // namespace zum::client
