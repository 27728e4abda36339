#include "client/calibration_client.h"

#include <algorithm>
#include <string>
#include <utility>

#include "client/sweep_client.h"

namespace zum::client {
namespace {

// Sends the stop after a failure of the run, so that the server does not keep the
// generator's port and the acquisition; the run's own error is the one reported.
Error StopAfter(Client& client, Error error) {
    (void)CalSweepStop(client);
    return error;
}

}  // namespace

Result<uint8_t> SetCalSweepTable(Client& client, const CalibrationTable& table) {
    auto parameters = EncodeCalSweepTableParameters(table);
    if (!parameters) return parameters.error();
    auto reply = client.Request(kCmdSetCalSweepTable, parameters.value());
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), client.Options().tag[0]);
}

Result<bool> CalSweepStart(Client& client) {
    return RequestZeroByteReply(client, kCmdCalSweepStart);
}
Result<bool> CalNextFrequency(Client& client) {
    return RequestZeroByteReply(client, kCmdCalNextFrequency);
}
Result<bool> CalSweepStop(Client& client) {
    return RequestZeroByteReply(client, kCmdCalSweepStop);
}

Result<ResultsReply> ReadCalResults(Client& client, std::span<const uint64_t> centres_hz,
                                    uint16_t detector_mask) {
    // Only the peak bit decides whether a progress record carries levels: the calibration
    // measures with the peak detector whatever else the mask holds.
    return ReadResults(client, centres_hz, static_cast<uint16_t>(detector_mask & 0x01));
}

Result<CalibrationRun> RunCalibration(Client& client, const CalibrationTable& table,
                                      platform::Sleeper& sleeper,
                                      const CalibrationRunOptions& options) {
    const std::vector<uint64_t>& centres = table.centres_hz;
    if (centres.empty()) {
        return Error{ErrorKind::kBadRequest, "a calibration needs at least one slice"};
    }
    CalibrationRun run;
    size_t total_bins = 0;
    for (const uint64_t centre_hz : centres) {
        run.slices.push_back(SliceMeasurement{centre_hz, {}, 0});
        total_bins += static_cast<size_t>(LayoutOf(centre_hz).bin_count);
    }

    if (auto set = SetCalSweepTable(client, table); !set) return set.error();
    if (auto started = CalSweepStart(client); !started) return StopAfter(client, started.error());

    const uint32_t poll_ms = std::max<uint32_t>(options.poll_ms, 1);
    size_t bins_before = 0;  // of the slices already finished
    for (size_t k = 0; k < centres.size(); ++k) {
        SliceMeasurement& slice = run.slices[k];
        const int32_t bin_count = LayoutOf(slice.centre_hz).bin_count;
        // The next-frequency command moves the server to entry k; its reply comes before the
        // move, but the server takes this connection's next request only after it. It is sent
        // only while entries remain: the server would step past the table's end otherwise.
        if (k > 0) {
            if (auto next = CalNextFrequency(client); !next) return StopAfter(client, next.error());
        }
        uint32_t waited_ms = 0;
        for (;;) {
            if (options.interrupted && options.interrupted()) {
                return StopAfter(client, Error{ErrorKind::kInterrupted,
                                               "interrupted at slice " + std::to_string(k + 1) +
                                                   " of " + std::to_string(centres.size())});
            }
            auto reply = ReadCalResults(client, centres, table.detector_mask);
            if (!reply) return StopAfter(client, reply.error());
            run.status_seen |= reply->status;
            run.automatic_attenuation_cnt = reply->automatic_attenuation_cnt;
            if ((reply->status & kStatusSweepDone) && k + 1 < centres.size()) {
                return StopAfter(client, Error{ErrorKind::kBadReply,
                                               "the server reported the calibration done at "
                                               "slice " +
                                                   std::to_string(k + 1) + " of " +
                                                   std::to_string(centres.size())});
            }
            bool progressed = false;
            for (SweepRecord& record : reply.value().records) {
                // Records of another entry cannot follow a next-frequency command (it empties
                // the server's results); should one come, it says nothing about this slice.
                if (static_cast<size_t>(record.sweep_pos) != k) continue;
                progressed = true;
                ++slice.records;
                if (!record.levels_db[0].empty()) slice.levels_db = std::move(record.levels_db[0]);
            }
            if (progressed) {
                waited_ms = 0;
                if (options.on_progress) {
                    const int32_t done = slice.levels_db.empty()
                                             ? static_cast<int32_t>(std::min<size_t>(
                                                   slice.records, static_cast<size_t>(bin_count)))
                                             : MeasuredBins(slice.levels_db);
                    options.on_progress(CalibrationProgress{k, centres.size(), done, bin_count,
                                                            bins_before + static_cast<size_t>(done),
                                                            total_bins});
                }
                continue;  // a bounded reply may have left records: read again at once
            }
            // The slice's end shows in the status only after its last record went into the
            // results, so a read that reports the end and brings nothing has left nothing.
            // (A read bounded by the reply's size brings the rest at the next read.)
            if (reply->status & (kStatusSliceDone | kStatusSweepDone)) break;
            if (waited_ms >= options.max_wait_ms) {
                return StopAfter(client, Error{ErrorKind::kNoReply,
                                               "no calibration progress within " +
                                                   std::to_string(options.max_wait_ms) +
                                                   " ms (slice " + std::to_string(k + 1) + " of " +
                                                   std::to_string(centres.size()) + ")"});
            }
            sleeper.SleepMs(poll_ms);
            waited_ms += poll_ms;
        }
        // A slice ended before all its bins were measured: the server could not take the
        // measurement configuration and ended the run (SweepDone without the records).
        // Without levels the records count the bins, unless an overflow lost some.
        const int32_t measured = !slice.levels_db.empty() ? MeasuredBins(slice.levels_db)
                                 : (run.status_seen & kStatusRingOverflow) != 0
                                     ? bin_count
                                     : static_cast<int32_t>(std::min<size_t>(
                                           slice.records, static_cast<size_t>(bin_count)));
        if (measured < bin_count) {
            return StopAfter(
                client, Error{ErrorKind::kRefused,
                              "the server ended slice " + std::to_string(k + 1) + " of " +
                                  std::to_string(centres.size()) + " after " +
                                  std::to_string(measured) + " of " + std::to_string(bin_count) +
                                  " bins without measuring the rest (it could not "
                                  "take the measurement configuration; its console "
                                  "says why)"});
        }
        bins_before += static_cast<size_t>(bin_count);
    }
    if (auto stopped = CalSweepStop(client); !stopped) return stopped.error();
    return run;
}

}  // namespace zum::client
