#include "client/zumctl/scan_command.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "client/precompliance/limit_line.h"
#include "client/precompliance/peak_search.h"
#include "client/precompliance/scan_report.h"
#include "client/precompliance/scan_setup.h"
#include "client/precompliance/scan_steps.h"
#include "client/precompliance/transducer.h"
#include "client/sweep_plan.h"
#include "client/sweep_spectrum.h"
#include "client/zumctl/output.h"
#include "client/zumctl/sweep_run.h"
#include "platform/interrupt_watch.h"
#include "platform/utc_clock.h"

namespace zum::client {
namespace {

using namespace precompliance;

constexpr int kExitLimitExceeded = 3;

struct ScanArguments {
    std::string setup_path;
    std::string csv_path;
    std::string svg_path;
    std::string html_path;
    std::string json_path;
    int poll_ms = 50;
    std::optional<int> stall_ms;
};

int UsageError(CommandContext& context, const std::string& problem) {
    context.console.ErrorPrintf("zumctl: %s\n", problem.c_str());
    return kExitUsage;
}

std::string Hz(uint64_t freq_hz) {
    return FrequencyLabel(static_cast<double>(freq_hz));
}

std::string DetectorList(uint16_t mask) {
    std::string names;
    for (const std::string& name : DetectorNamesOf(mask))
        names += (names.empty() ? "" : ",") + name;
    return names;
}

std::string Today() {
    const platform::UtcClockReading utc = platform::ReadUtcClock();
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u UTC", unsigned{utc.year},
                  unsigned{utc.month}, unsigned{utc.day}, unsigned{utc.hour}, unsigned{utc.minute});
    return text;
}

bool WriteFile(CommandContext& context, const std::string& path, const std::string& text) {
    if (path.empty()) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (out.flush()) return true;
    Fail(context.console, Error{ErrorKind::kBadRequest, "cannot write " + path});
    return false;
}

// One sweep of `entries` for the scan; nothing, with `exit_status` set, on failure.
std::optional<std::vector<SweepRecord>> Measure(CommandContext& context, Client& client,
                                                const std::vector<uint64_t>& entries, uint16_t mask,
                                                uint16_t meas_time_ms, int32_t attenuation_db,
                                                int passes, const char* label,
                                                const ScanArguments& args, int& exit_status) {
    SweepTable table;
    table.operating_mode = passes > 1 ? kModeContinuousSweep : kModeSingleSweep;
    table.detector_mask = mask;
    table.meas_time_ms = meas_time_ms;
    table.attenuation_db = attenuation_db;
    table.freqs_hz = entries;
    SweepRunOptions options;
    options.measurements = entries.size() * static_cast<size_t>(passes);
    options.poll_ms = args.poll_ms;
    options.stall_ms = args.stall_ms.value_or(DefaultStallMs(meas_time_ms));
    options.label = label;
    auto run = RunSweepTable(context, client, table, options, exit_status);
    if (!run) return std::nullopt;
    return MaxHold(run->records);
}

int RunScan(CommandContext& context, const ScanArguments& args) {
    std::string problem;
    auto setup = LoadScanSetup(args.setup_path, problem);
    if (!setup) return UsageError(context, problem);
    std::vector<LimitLine> limits;
    for (const std::string& path : setup->limit_paths) {
        auto limit = LoadLimitLine(path, problem);
        if (!limit) return UsageError(context, problem);
        limits.push_back(std::move(*limit));
    }
    std::vector<Transducer> parts;
    for (const std::string& path : setup->transducer_paths) {
        auto part = LoadTransducer(path, problem);
        if (!part) return UsageError(context, problem);
        parts.push_back(std::move(*part));
    }
    const TransducerChain chain(std::move(parts));
    const std::string unit = chain.Unit();
    for (const LimitLine& limit : limits) {
        if (limit.unit != unit) {
            return UsageError(context, "the limit \"" + limit.name + "\" is in " + limit.unit +
                                           " but the transducers give " + unit +
                                           (unit == "dBuV" ? " (add the antenna factor)" : ""));
        }
    }

    // The ranges within the receiver's coverage.
    std::vector<ScanRange> ranges;
    for (ScanRange range : setup->ranges) {
        if (range.start_hz > kHighestMeasuredHz || range.stop_hz < kLowestMeasuredHz) {
            context.console.ErrorPrintf(
                "zumctl: %s to %s lies outside the receiver's coverage (%s); "
                "not measured\n",
                Hz(range.start_hz).c_str(), Hz(range.stop_hz).c_str(), CoverageText().c_str());
            continue;
        }
        if (range.start_hz < kLowestMeasuredHz || range.stop_hz > kHighestMeasuredHz) {
            const uint64_t start_hz = std::max(range.start_hz, kLowestMeasuredHz);
            const uint64_t stop_hz = std::min(range.stop_hz, kVhfLastRowHz);
            context.console.ErrorPrintf(
                "zumctl: %s to %s is measured from %s to %s, the receiver's "
                "coverage\n",
                Hz(range.start_hz).c_str(), Hz(range.stop_hz).c_str(), Hz(start_hz).c_str(),
                Hz(stop_hz).c_str());
            range.start_hz = start_hz;
            range.stop_hz = stop_hz;
        }
        if (const auto part = chain.UncoveredPart(static_cast<double>(range.start_hz),
                                                  static_cast<double>(range.stop_hz))) {
            return UsageError(context, "the transducer \"" + *part + "\" does not cover " +
                                           Hz(range.start_hz) + " to " + Hz(range.stop_hz));
        }
        ranges.push_back(range);
    }
    if (ranges.empty()) return UsageError(context, "no range of the setup can be measured");
    std::vector<const LimitLine*> limit_pointers;
    for (const LimitLine& limit : limits) limit_pointers.push_back(&limit);

    ScanReport report;
    report.title = setup->name.empty() ? args.setup_path : setup->name;
    report.unit = unit;
    report.limits = limits;

    platform::InterruptWatch interrupt_watch;
    Client client(context.client_options);
    int exit_status = kExitOk;
    std::set<int> configurations;
    std::vector<TracePoint> searched;  // the first prescan detector over every range
    struct Located {
        size_t range;
        Peak peak;
    };
    std::vector<Located> peaks;
    for (size_t r = 0; r < ranges.size(); ++r) {
        const ScanRange& range = ranges[r];
        auto entries =
            PlanSweepEntries(range.start_hz, range.stop_hz, std::nullopt, MaxSweepEntries());
        if (!entries) return UsageError(context, "a range needs too many entries");
        for (const uint64_t entry : *entries) configurations.insert(ConfigurationOf(entry));
        context.console.ErrorPrintf("zumctl: prescan %zu/%zu: %s to %s, %s, %u ms, %d dB\n", r + 1,
                                    ranges.size(), Hz(range.start_hz).c_str(),
                                    Hz(range.stop_hz).c_str(),
                                    DetectorList(range.detector_mask).c_str(),
                                    unsigned{range.meas_time_ms}, range.attenuation_db);
        auto records = Measure(context, client, *entries, range.detector_mask, range.meas_time_ms,
                               range.attenuation_db, range.passes, "prescan", args, exit_status);
        if (!records) return exit_status;
        const std::vector<SpectrumRow> rows =
            RowsWithin(SpectrumOf(*records, *entries, range.detector_mask),
                       static_cast<double>(range.start_hz), static_cast<double>(range.stop_hz));
        const std::vector<std::string> names = DetectorNamesOf(range.detector_mask);
        for (size_t column = 0; column < names.size(); ++column) {
            SpectrumTrace trace{"prescan " + names[column], {}};
            for (const TracePoint& p : TraceOf(rows, column, chain))
                trace.points.push_back({p.freq_hz, p.level_db});
            report.prescan.push_back(std::move(trace));
        }
        const std::vector<TracePoint> trace = TraceOf(rows, 0, chain);
        for (const Peak& peak : FindPeaks(trace, limit_pointers, setup->peaks))
            peaks.push_back({r, peak});
        if (r + 1 < ranges.size())
            report.band_edges_hz.push_back(static_cast<double>(range.stop_hz));
    }
    for (const double edge_hz : setup->peaks.subrange_edges_hz)
        report.band_edges_hz.push_back(edge_hz);
    context.console.ErrorPrintf("zumctl: %zu peak%s within %.1f dB of the limit\n", peaks.size(),
                                peaks.size() == 1 ? "" : "s", setup->peaks.acceptance_db);

    // The final measurement: per range, one sweep over the peaks' entries.
    const uint16_t final_mask = static_cast<uint16_t>(setup->final_detector_mask | 0x01);
    std::vector<uint16_t> final_times_ms;
    for (size_t r = 0; r < ranges.size(); ++r) {
        std::vector<uint64_t> entries;
        for (const Located& located : peaks) {
            if (located.range != r) continue;
            const uint64_t entry = FinalEntryHz(located.peak.freq_hz);
            if (std::find(entries.begin(), entries.end(), entry) == entries.end())
                entries.push_back(entry);
        }
        if (entries.empty()) continue;
        const uint16_t meas_time_ms = setup->final_meas_time_ms.value_or(
            (final_mask & kMeterDetectorMask) ? LongestForEntries(entries, kMeterDefaultMs) : 100);
        final_times_ms.push_back(meas_time_ms);
        context.console.ErrorPrintf("zumctl: final %zu peaks, %s, %u ms\n", entries.size(),
                                    DetectorList(final_mask).c_str(), unsigned{meas_time_ms});
        auto records = Measure(context, client, entries, final_mask, meas_time_ms,
                               ranges[r].attenuation_db, 1, "final", args, exit_status);
        if (!records) return exit_status;
        for (const Located& located : peaks) {
            if (located.range != r) continue;
            const uint64_t entry = FinalEntryHz(located.peak.freq_hz);
            const auto pos = static_cast<int32_t>(std::find(entries.begin(), entries.end(), entry) -
                                                  entries.begin());
            const auto levels = FinalLevels(*records, pos, entry, located.peak.freq_hz,
                                            chain.FactorAt(located.peak.freq_hz).value_or(0.0));
            report.finals.push_back(JudgeFinal(located.peak.freq_hz, levels, limits));
        }
    }

    for (const int configuration : configurations)
        report.settings_lines.push_back(ResolutionBandwidthText(configuration));
    for (const ScanRange& range : ranges) {
        report.settings_lines.push_back(
            "prescan " + Hz(range.start_hz) + " to " + Hz(range.stop_hz) + ": " +
            DetectorList(range.detector_mask) + ", " + std::to_string(range.meas_time_ms) +
            " ms, attenuation " + std::to_string(range.attenuation_db) + " dB" +
            (range.passes > 1 ? ", max-hold of " + std::to_string(range.passes) + " passes" : ""));
    }
    std::string final_text = "final: " + DetectorList(final_mask);
    for (const uint16_t t : final_times_ms) final_text += ", " + std::to_string(t) + " ms";
    report.settings_lines.push_back(final_text);
    std::string transducers = "transducers: ";
    for (const Transducer& part : chain.Parts()) transducers += part.name + "; ";
    report.settings_lines.push_back(chain.Parts().empty()
                                        ? "transducers: none"
                                        : transducers.substr(0, transducers.size() - 2));
    report.settings_lines.push_back("levels in " + unit + "; " + Today());

    if (!WriteFile(context, args.csv_path, ReportCsv(report)) ||
        !WriteFile(context, args.svg_path, ReportSvg(report)) ||
        !WriteFile(context, args.html_path, ReportHtml(report)) ||
        !WriteFile(context, args.json_path, ReportJson(report)))
        return kExitFailure;

    const int verdict_status = report.Passed() ? kExitOk : kExitLimitExceeded;
    if (context.json) {
        context.console.Write(ReportJson(report));
        return verdict_status;
    }
    Document doc;
    doc.Add("setup", report.title);
    doc.Add("unit", unit);
    std::vector<Column> columns = {{"freq_hz", "frequency (Hz)"}};
    std::vector<int> bits;
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        if (final_mask & (1u << bit)) {
            bits.push_back(bit);
            const std::string name(kDetectorNames[static_cast<size_t>(bit)]);
            columns.push_back({name, name + " (" + unit + ")"});
        }
    }
    for (const LimitLine& limit : limits) {
        const std::string d(kDetectorNames[static_cast<size_t>(limit.detector_bit)]);
        columns.push_back({d + "_limit", d + " limit"});
        columns.push_back({d + "_margin", d + " margin (dB)"});
    }
    columns.push_back({"verdict", "verdict"});
    const size_t table = doc.AddTable("finals", columns, "final measurement");
    for (const FinalRow& row : report.finals) {
        std::vector<Cell> cells = {static_cast<int64_t>(std::llround(row.freq_hz))};
        for (const int bit : bits)
            cells.emplace_back(std::round(row.levels_db[static_cast<size_t>(bit)] * 100) / 100);
        for (const LimitLine& limit : limits) {
            const LimitCheck* found = nullptr;
            for (const LimitCheck& check : row.checks) {
                if (check.limit_name == limit.name && check.detector_bit == limit.detector_bit)
                    found = &check;
            }
            cells.emplace_back(found ? Cell{std::round(found->limit_db * 100) / 100}
                                     : Cell{std::string("-")});
            cells.emplace_back(found ? Cell{std::round(found->margin_db * 100) / 100}
                                     : Cell{std::string("-")});
        }
        cells.emplace_back(std::string(row.pass ? "pass" : "FAIL"));
        doc.AddRow(table, std::move(cells));
    }
    doc.Add("verdict", std::string(report.Passed() ? "PASS" : "FAIL"));
    Print(context.console, doc, false);
    return verdict_status;
}

}  // namespace

void AddScanCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* sub = app.add_subcommand(
        "scan",
        "Precompliance scan from a setup file: prescan, peak search, final quasi-peak and "
        "average at each peak, limits, margins and the verdict (exit status 3: a limit is "
        "exceeded)");
    auto args = std::make_shared<ScanArguments>();
    sub->add_option("SETUP", args->setup_path, "Scan setup (TOML; templates in data/setups)")
        ->required();
    sub->add_option("--csv", args->csv_path, "Write the final table as CSV (units, settings)");
    sub->add_option("--svg", args->svg_path, "Write the plot: prescan, limits, peaks");
    sub->add_option("--html", args->html_path, "Write the report as one self-contained HTML page");
    sub->add_option("--report-json", args->json_path, "Write the report as JSON");
    sub->add_option("--poll-ms", args->poll_ms, "Wait between empty results reads")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    sub->add_option("--stall-ms", args->stall_ms,
                    "Take a sweep for stopped on the server when no result came for this long; "
                    "default six measurement times plus 3.2 s")
        ->check(CLI::Range(1, 86400000));
    subcommands.push_back(
        {sub, [args](CommandContext& context) { return RunScan(context, *args); }});
}

}  // namespace zum::client
