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
#include "client/precompliance/scan_run.h"
#include "client/precompliance/scan_setup.h"
#include "client/precompliance/transducer.h"
#include "client/sweep_plan.h"
#include "client/sweep_spectrum.h"
#include "client/zumctl/output.h"
#include "client/zumctl/sweep_run.h"
#include "platform/interrupt_watch.h"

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

bool WriteFile(CommandContext& context, const std::string& path, const std::string& text) {
    if (path.empty()) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (out.flush()) return true;
    Fail(context.console, Error{ErrorKind::kBadRequest, "cannot write " + path});
    return false;
}

// The scan on zumctl's console: a line as each sweep begins, the progress bar while it runs,
// the peak count, and each sweep's end; the exit status of a sweep that failed.
class ConsoleScanObserver : public ScanObserver {
  public:
    explicit ConsoleScanObserver(CommandContext& context) : context_(context) {}

    int SweepExitStatus() const { return sweep_exit_status_; }

    void PrescanBegins(size_t range_index, const ScanRange& range) override {
        context_.console.ErrorPrintf(
            "zumctl: prescan %zu/%zu: %s to %s, %s, %u ms, %d dB\n", range_index + 1, range_count_,
            ScanHzText(range.start_hz).c_str(), ScanHzText(range.stop_hz).c_str(),
            DetectorListText(range.detector_mask).c_str(), unsigned{range.meas_time_ms},
            range.attenuation_db);
    }
    void ScanStarted(const PreparedScan& scan) override {
        range_count_ = scan.ranges.size();
        acceptance_db_ = scan.setup.peaks.acceptance_db;
    }
    void PeaksFound(const std::vector<LocatedPeak>& peaks) override {
        context_.console.ErrorPrintf("zumctl: %zu peak%s within %.1f dB of the limit\n",
                                     peaks.size(), peaks.size() == 1 ? "" : "s", acceptance_db_);
    }
    void FinalBegins(size_t entries, uint16_t detector_mask, uint16_t meas_time_ms) override {
        context_.console.ErrorPrintf("zumctl: final %zu peaks, %s, %u ms\n", entries,
                                     DetectorListText(detector_mask).c_str(),
                                     unsigned{meas_time_ms});
    }
    void Progress(const ScanPhase& phase, size_t done, size_t total) override {
        if (!sweep_) sweep_.emplace(context_, phase.kind);
        sweep_->Progress(done, total);
    }
    void Notice(const std::string& text) override {
        if (!sweep_) sweep_.emplace(context_, "");
        sweep_->Notice(text);
    }
    void SweepEnded(const Result<SweepTableRunResult>& run, const SweepTable& table) override {
        if (!sweep_) sweep_.emplace(context_, "");
        sweep_exit_status_ = sweep_->Finish(run, table);
        sweep_.reset();
    }

  private:
    CommandContext& context_;
    size_t range_count_ = 0;
    double acceptance_db_ = 0.0;
    std::optional<SweepRunConsole> sweep_;
    int sweep_exit_status_ = kExitOk;
};

int RunScan(CommandContext& context, const ScanArguments& args) {
    std::string problem;
    auto setup = LoadScanSetup(args.setup_path, problem);
    if (!setup) return UsageError(context, problem);
    std::vector<std::string> notices;
    const auto scan = PrepareScan(*setup, args.setup_path, notices, problem);
    for (const std::string& notice : notices)
        context.console.ErrorPrintf("zumctl: %s\n", notice.c_str());
    if (!scan) return UsageError(context, problem);
    const std::string& unit = scan->unit;
    const std::vector<LimitLine>& limits = scan->limits;

    platform::InterruptWatch interrupt_watch;
    Client client(context.client_options);
    ScanRunOptions options;
    options.poll_ms = args.poll_ms;
    options.stall_ms = args.stall_ms;
    options.cancelled = [] { return platform::InterruptWatch::Interrupted(); };
    ConsoleScanObserver observer(context);
    const ScanOutcome outcome = RunPreparedScan(client, *scan, options, observer);
    if (outcome.end == ScanEnd::kRefused) return UsageError(context, outcome.error.text);
    if (outcome.end != ScanEnd::kDone) return observer.SweepExitStatus();
    const ScanReport& report = outcome.report;
    const uint16_t final_mask = scan->final_detector_mask;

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
