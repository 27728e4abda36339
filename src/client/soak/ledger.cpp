#include "client/soak/ledger.h"

#include "client/sweep_records.h"
#include "common/byte_order.h"

namespace zum::client::soak {

void Tally::Fail(const std::string& text) {
    ++failure_count;
    if (failures.size() < kFailuresKept)
        failures.push_back("client " + std::to_string(client_index) + ": " + text);
}

void MergeTallies(std::span<const Tally> tallies, SoakReport& report) {
    uint64_t failures = 0;
    for (const Tally& t : tallies) {
        for (const auto& [kind, n] : t.requests_by_kind) report.requests_by_kind[kind] += n;
        report.replies += t.replies;
        report.results_replies += t.results_replies;
        report.unverified_results += t.unverified_results;
        report.records += t.records;
        report.reconnects += t.reconnects;
        report.failures.insert(report.failures.end(), t.failures.begin(), t.failures.end());
        failures += t.failure_count;
    }
    if (failures > report.failures.size()) {
        report.failures.push_back(std::to_string(failures - report.failures.size()) +
                                  " further failures not listed");
    }
}

void Ledger::TableTaken(const std::vector<uint64_t>& freqs_hz, uint16_t detector_mask,
                        std::string changed_by) {
    layout_ = RecordLayout{true, freqs_hz, detector_mask};
    changed_by_ = std::move(changed_by);
}

void Ledger::CheckResults(std::span<const uint8_t> reply, Tally& tally) {
    ++tally.results_replies;
    if (!layout_.known) {
        ++tally.unverified_results;
        // Whatever the mode, the head and its count hold.
        if (reply.size() < 12 || LoadLe32(reply.data() + 4) != reply.size() - 12)
            tally.Fail("results reply of " + std::to_string(reply.size()) +
                       " bytes with a head that does not count them");
        return;
    }
    const auto parsed = ParseResultsReply(reply, layout_.freqs_hz, layout_.detector_mask);
    if (!parsed) {
        // What the records were read against, for finding out which side is wrong.
        std::string table;
        for (const uint64_t f : layout_.freqs_hz) table += " " + std::to_string(f);
        tally.Fail(parsed.error().text + " (" + std::to_string(reply.size()) + " bytes, status " +
                   std::to_string(reply.empty() ? 0 : reply[0]) + "; table" + table + ", mask " +
                   std::to_string(layout_.detector_mask) + "; last " + changed_by_ + ", then " +
                   last_control_ + ")");
        return;
    }
    // Records lost to an overflow leave a gap the counter may have restarted in.
    if ((parsed->status & kStatusRingOverflow) != 0) fresh_epoch_ = true;
    for (const SweepRecord& record : parsed->records) {
        const int config = ConfigurationOf(layout_.freqs_hz[static_cast<size_t>(record.sweep_pos)]);
        // The counter restarts when the analysis configuration changes (and after a new
        // table); otherwise every record carries a higher one than the record before.
        if (!fresh_epoch_ && config == last_config_ && record.result_counter <= last_counter_) {
            tally.Fail("record counter " + std::to_string(record.result_counter) + " after " +
                       std::to_string(last_counter_));
        }
        fresh_epoch_ = false;
        last_config_ = config;
        last_counter_ = record.result_counter;
        ++tally.records;
    }
}

}  // namespace zum::client::soak
