#include "client/precompliance/scan_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "client/precompliance/scan_steps.h"
#include "client/svg_plot.h"
#include "client/sweep_plan.h"
#include "client/sweep_spectrum.h"
#include "platform/utc_clock.h"

namespace zum::client::precompliance {
namespace {

std::string Today() {
    const platform::UtcClockReading utc = platform::ReadUtcClock();
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", unsigned{utc.year},
                  unsigned{utc.month}, unsigned{utc.day}, unsigned{utc.hour}, unsigned{utc.minute});
    return text;
}

// One sweep of `entries` for the scan, max-held over its passes.
Result<std::vector<SweepRecord>> Measure(
    Client& client, const std::vector<uint64_t>& entries, uint16_t mask, uint16_t meas_time_ms,
    int32_t attenuation_db, int passes, const ScanPhase& phase, const ScanRunOptions& options,
    ScanObserver& observer,
    const std::function<void(std::span<const SweepRecord>, size_t)>& on_records) {
    SweepTable table;
    table.operating_mode = passes > 1 ? kModeContinuousSweep : kModeSingleSweep;
    table.detector_mask = mask;
    table.meas_time_ms = meas_time_ms;
    table.attenuation_db = attenuation_db;
    table.freqs_hz = entries;
    SweepTableRunOptions run_options;
    run_options.measurements = entries.size() * static_cast<size_t>(passes);
    run_options.poll_ms = options.poll_ms;
    run_options.stall_ms = options.stall_ms.value_or(DefaultStallMs(meas_time_ms));
    SweepTableRunCallbacks callbacks;
    callbacks.cancelled = [&] {
        observer.Polling();
        return options.cancelled && options.cancelled();
    };
    callbacks.records = on_records;
    callbacks.progress = [&](size_t done, size_t total) { observer.Progress(phase, done, total); };
    callbacks.notice = [&](const std::string& text) { observer.Notice(text); };
    auto run = RunSweepTableOn(client, table, run_options, callbacks);
    observer.SweepEnded(run, table);
    if (!run) return run.error();
    return MaxHold(run->records);
}

ScanOutcome Ended(ScanEnd end, Error error, ScanObserver& observer) {
    ScanOutcome outcome;
    outcome.end = end;
    outcome.error = std::move(error);
    observer.ScanEnded(outcome);
    return outcome;
}

ScanOutcome EndedBy(const Error& error, ScanObserver& observer) {
    return Ended(error.kind == ErrorKind::kInterrupted ? ScanEnd::kStopped : ScanEnd::kFailed,
                 error, observer);
}

}  // namespace

std::string ScanHzText(uint64_t freq_hz) {
    return FrequencyLabel(static_cast<double>(freq_hz));
}

std::string DetectorListText(uint16_t mask) {
    std::string names;
    for (const std::string& name : DetectorNamesOf(mask))
        names += (names.empty() ? "" : ",") + name;
    return names;
}

std::optional<PreparedScan> PrepareScan(const ScanSetup& setup, const std::string& fallback_title,
                                        std::vector<std::string>& notices, std::string& problem) {
    PreparedScan scan;
    scan.title = setup.name.empty() ? fallback_title : setup.name;
    scan.setup = setup;
    for (const std::string& path : setup.limit_paths) {
        auto limit = LoadLimitLine(path, problem);
        if (!limit) return std::nullopt;
        scan.limits.push_back(std::move(*limit));
    }
    std::vector<Transducer> parts;
    for (const std::string& path : setup.transducer_paths) {
        auto part = LoadTransducer(path, problem);
        if (!part) return std::nullopt;
        parts.push_back(std::move(*part));
    }
    scan.chain = TransducerChain(std::move(parts));
    scan.unit = scan.chain.Unit();
    for (const LimitLine& limit : scan.limits) {
        if (limit.unit != scan.unit) {
            problem = "the limit \"" + limit.name + "\" is in " + limit.unit +
                      " but the transducers give " + scan.unit +
                      (scan.unit == "dBuV" ? " (add the antenna factor)" : "");
            return std::nullopt;
        }
    }

    // The ranges within the receiver's coverage.
    for (ScanRange range : setup.ranges) {
        if (range.start_hz > kHighestMeasuredHz || range.stop_hz < kLowestMeasuredHz) {
            notices.push_back(ScanHzText(range.start_hz) + " to " + ScanHzText(range.stop_hz) +
                              " lies outside the receiver's coverage (" + CoverageText() +
                              "); not measured");
            continue;
        }
        if (range.start_hz < kLowestMeasuredHz || range.stop_hz > kHighestMeasuredHz) {
            const uint64_t start_hz = std::max(range.start_hz, kLowestMeasuredHz);
            const uint64_t stop_hz = std::min(range.stop_hz, kVhfLastRowHz);
            notices.push_back(ScanHzText(range.start_hz) + " to " + ScanHzText(range.stop_hz) +
                              " is measured from " + ScanHzText(start_hz) + " to " +
                              ScanHzText(stop_hz) + ", the receiver's coverage");
            range.start_hz = start_hz;
            range.stop_hz = stop_hz;
        }
        if (const auto part = scan.chain.UncoveredPart(static_cast<double>(range.start_hz),
                                                       static_cast<double>(range.stop_hz))) {
            problem = "the transducer \"" + *part + "\" does not cover " +
                      ScanHzText(range.start_hz) + " to " + ScanHzText(range.stop_hz);
            return std::nullopt;
        }
        scan.ranges.push_back(range);
    }
    if (scan.ranges.empty()) {
        problem = "no range of the setup can be measured";
        return std::nullopt;
    }
    for (size_t r = 0; r + 1 < scan.ranges.size(); ++r)
        scan.band_edges_hz.push_back(static_cast<double>(scan.ranges[r].stop_hz));
    for (const double edge_hz : setup.peaks.subrange_edges_hz)
        scan.band_edges_hz.push_back(edge_hz);
    scan.final_detector_mask = static_cast<uint16_t>(setup.final_detector_mask | 0x01);
    return scan;
}

ScanOutcome RunPreparedScan(Client& client, const PreparedScan& scan, const ScanRunOptions& options,
                            ScanObserver& observer) {
    const std::vector<ScanRange>& ranges = scan.ranges;
    const ScanSetup& setup = scan.setup;
    ScanReport report;
    report.title = scan.title;
    report.unit = scan.unit;
    report.limits = scan.limits;
    std::vector<const LimitLine*> limit_pointers;
    for (const LimitLine& limit : scan.limits) limit_pointers.push_back(&limit);
    observer.ScanStarted(scan);

    std::set<int> configurations;
    std::vector<LocatedPeak> peaks;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const ScanRange& range = ranges[r];
        auto entries =
            PlanSweepEntries(range.start_hz, range.stop_hz, std::nullopt, MaxSweepEntries());
        if (!entries)
            return Ended(ScanEnd::kRefused,
                         Error{ErrorKind::kBadRequest, "a range needs too many entries"}, observer);
        for (const uint64_t entry : *entries) configurations.insert(ConfigurationOf(entry));
        observer.PrescanBegins(r, range);
        const auto on_records = [&](std::span<const SweepRecord> records, size_t first) {
            observer.PrescanRecords(r, *entries, records, first);
        };
        auto records = Measure(
            client, *entries, range.detector_mask, range.meas_time_ms, range.attenuation_db,
            range.passes, ScanPhase{"prescan", r, ranges.size()}, options, observer, on_records);
        if (!records) return EndedBy(records.error(), observer);
        const std::vector<SpectrumRow> rows =
            RowsWithin(SpectrumOf(*records, *entries, range.detector_mask),
                       static_cast<double>(range.start_hz), static_cast<double>(range.stop_hz));
        const std::vector<std::string> names = DetectorNamesOf(range.detector_mask);
        for (size_t column = 0; column < names.size(); ++column) {
            SpectrumTrace trace{"prescan " + names[column], {}};
            for (const TracePoint& p : TraceOf(rows, column, scan.chain))
                trace.points.push_back({p.freq_hz, p.level_db});
            report.prescan.push_back(std::move(trace));
        }
        const std::vector<TracePoint> trace = TraceOf(rows, 0, scan.chain);
        for (const Peak& peak : FindPeaks(trace, limit_pointers, setup.peaks))
            peaks.push_back({r, peak});
    }
    report.band_edges_hz = scan.band_edges_hz;
    observer.PeaksFound(peaks);

    // The final measurement: per range, one sweep over the peaks' entries.
    const uint16_t final_mask = scan.final_detector_mask;
    std::vector<uint16_t> final_times_ms;
    for (size_t r = 0; r < ranges.size(); ++r) {
        std::vector<uint64_t> entries;
        for (const LocatedPeak& located : peaks) {
            if (located.range != r) continue;
            const uint64_t entry = FinalEntryHz(located.peak.freq_hz);
            if (std::find(entries.begin(), entries.end(), entry) == entries.end())
                entries.push_back(entry);
        }
        if (entries.empty()) continue;
        const uint16_t meas_time_ms = setup.final_meas_time_ms.value_or(
            (final_mask & kMeterDetectorMask) ? LongestForEntries(entries, kMeterDefaultMs) : 100);
        final_times_ms.push_back(meas_time_ms);
        observer.FinalBegins(entries.size(), final_mask, meas_time_ms);
        auto records = Measure(client, entries, final_mask, meas_time_ms, ranges[r].attenuation_db,
                               1, ScanPhase{"final", r, ranges.size()}, options, observer, {});
        if (!records) return EndedBy(records.error(), observer);
        for (const LocatedPeak& located : peaks) {
            if (located.range != r) continue;
            const uint64_t entry = FinalEntryHz(located.peak.freq_hz);
            const auto pos = static_cast<int32_t>(std::find(entries.begin(), entries.end(), entry) -
                                                  entries.begin());
            const auto levels =
                FinalLevels(*records, pos, entry, located.peak.freq_hz,
                            scan.chain.FactorAt(located.peak.freq_hz).value_or(0.0));
            report.finals.push_back(JudgeFinal(located.peak.freq_hz, levels, scan.limits));
            observer.FinalMeasured(report.finals.back());
        }
    }

    for (const int configuration : configurations)
        report.settings_lines.push_back(ResolutionBandwidthText(configuration));
    for (const ScanRange& range : ranges) {
        report.settings_lines.push_back(
            "prescan " + ScanHzText(range.start_hz) + " to " + ScanHzText(range.stop_hz) + ": " +
            DetectorListText(range.detector_mask) + ", " + std::to_string(range.meas_time_ms) +
            " ms, attenuation " + std::to_string(range.attenuation_db) + " dB" +
            (range.passes > 1 ? ", max-hold of " + std::to_string(range.passes) + " passes" : ""));
    }
    std::string final_text = "final: " + DetectorListText(final_mask);
    for (const uint16_t t : final_times_ms) final_text += ", " + std::to_string(t) + " ms";
    report.settings_lines.push_back(final_text);
    std::string transducers = "transducers: ";
    for (const Transducer& part : scan.chain.Parts()) transducers += part.name + "; ";
    report.settings_lines.push_back(scan.chain.Parts().empty()
                                        ? "transducers: none"
                                        : transducers.substr(0, transducers.size() - 2));
    report.settings_lines.push_back("levels in " + scan.unit + "; " + Today());

    ScanOutcome outcome;
    outcome.report = std::move(report);
    observer.ScanEnded(outcome);
    return outcome;
}

PrescanBins BinsOfRecords(const PreparedScan& scan, size_t range_index,
                          const std::vector<uint64_t>& entries,
                          std::span<const SweepRecord> records) {
    const ScanRange& range = scan.ranges.at(range_index);
    const std::vector<SweepRecord> copies(records.begin(), records.end());
    const std::vector<SpectrumRow> rows =
        RowsWithin(SpectrumOf(copies, entries, range.detector_mask),
                   static_cast<double>(range.start_hz), static_cast<double>(range.stop_hz));
    PrescanBins bins;
    bins.detectors = DetectorNamesOf(range.detector_mask);
    bins.levels.resize(bins.detectors.size());
    bins.freqs_hz.reserve(rows.size());
    for (auto& column : bins.levels) column.reserve(rows.size());
    for (const SpectrumRow& row : rows) {
        const auto factor_db = scan.chain.FactorAt(row.freq_hz);
        if (!factor_db || row.levels_db.size() < bins.detectors.size()) continue;
        bins.freqs_hz.push_back(row.freq_hz);
        for (size_t column = 0; column < bins.detectors.size(); ++column)
            bins.levels[column].push_back(static_cast<double>(row.levels_db[column]) + *factor_db);
    }
    return bins;
}

}  // namespace zum::client::precompliance
