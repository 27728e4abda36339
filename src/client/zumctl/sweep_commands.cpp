#include "client/zumctl/sweep_commands.h"

#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/svg_plot.h"
#include "client/sweep_client.h"
#include "client/sweep_plan.h"
#include "client/sweep_spectrum.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"
#include "client/zumctl/sweep_run.h"
#include "common/byte_order.h"
#include "platform/interrupt_watch.h"

namespace zum::client {
namespace {

constexpr int kPlainMeasTimeMs = 100;  // without a meter detector
constexpr size_t kNotesShown = 5;

// The frequency and detector options that sweep and results share.
struct TableArguments {
    std::vector<std::string> freq_texts;
    std::string start_text;
    std::string stop_text;
    std::string step_text;
    std::vector<std::string> detector_names = {"pk"};
};

struct SweepArguments {
    TableArguments table;
    std::optional<int> meas_time_ms;  // by the detectors when not given
    int attenuation_db = 0;
    bool continuous = false;
    bool max_hold = false;
    std::optional<int> passes;  // 1 when not given
    std::string svg_path;
    int poll_ms = 100;
    int max_wait_ms = 600000;
    std::optional<int> stall_ms;  // from the measurement time when not given
};

std::string CheckHz(const std::string& text) {
    return ParseFrequencyText(text) ? std::string()
                                    : "not a frequency (Hz, or with k, M, G: 150k, 30M): " + text;
}

std::string CheckDetector(const std::string& text) {
    return DetectorBit(text) >= 0 ? std::string()
                                  : "not a detector (pk, qp, av, rms, rmsav): " + text;
}

void AddTableOptions(CLI::App* sub, TableArguments& args) {
    sub->add_option("--freq", args.freq_texts,
                    "Entry frequencies, separated by commas (Hz, or 150k, 30M, 1.5e6); from "
                    "30 MHz on an entry is measured at the nearest frequency-plan row")
        ->delimiter(',')
        ->check(CheckHz);
    sub->add_option("--start", args.start_text, "First frequency of a range, Hz")->check(CheckHz);
    sub->add_option("--stop", args.stop_text, "Last frequency of a range, Hz")->check(CheckHz);
    sub->add_option("--step", args.step_text,
                    "Entry step of a range, Hz; without it the entries tile the range in each "
                    "configuration's span")
        ->check(CheckHz);
    sub->add_option("--detectors", args.detector_names,
                    "Detectors, separated by commas: pk, qp, av, rms, rmsav")
        ->delimiter(',')
        ->check(CheckDetector)
        ->capture_default_str();
}

// The table's frequencies and mask from the arguments; nothing, with `problem` set, when
// they do not make a table. `required`: a table must be given. Every entry lies within the
// receiver's coverage and on the centre it is measured at (`notes` says which were moved or
// left out); a range keeps its limits, so that the rows outside them are left out.
struct TableChoice {
    std::vector<uint64_t> freqs_hz;
    uint16_t detector_mask = 0;
    std::optional<std::pair<uint64_t, uint64_t>> range_hz;
    std::vector<std::string> notes;
};

bool Place(TableChoice& choice, const std::vector<uint64_t>& entries_hz, std::string& problem) {
    auto placed = PlaceEntries(entries_hz, problem);
    if (!placed) return false;
    choice.freqs_hz = std::move(placed->freqs_hz);
    choice.notes = std::move(placed->notes);
    return true;
}
std::optional<TableChoice> ChooseTable(const TableArguments& args, bool required,
                                       std::string& problem) {
    TableChoice choice;
    for (const std::string& name : args.detector_names)
        choice.detector_mask |= static_cast<uint16_t>(1u << DetectorBit(name));
    const bool range = !args.start_text.empty() || !args.stop_text.empty();
    if (!args.freq_texts.empty() && (range || !args.step_text.empty())) {
        problem = "give either --freq or --start/--stop, not both";
        return std::nullopt;
    }
    if (!args.freq_texts.empty()) {
        if (args.freq_texts.size() > MaxSweepEntries()) {
            problem = "more than " + std::to_string(MaxSweepEntries()) + " entries";
            return std::nullopt;
        }
        std::vector<uint64_t> entries;
        for (const std::string& text : args.freq_texts)
            entries.push_back(*ParseFrequencyText(text));  // checked by the parser
        if (!Place(choice, entries, problem)) return std::nullopt;
        return choice;
    }
    if (!range && args.step_text.empty()) {
        if (required) problem = "give the entries: --freq, or --start and --stop";
        return required ? std::nullopt : std::optional<TableChoice>(choice);
    }
    if (args.start_text.empty() || args.stop_text.empty()) {
        problem = "a range needs both --start and --stop";
        return std::nullopt;
    }
    std::optional<uint64_t> step_hz;
    if (!args.step_text.empty()) step_hz = ParseFrequencyText(args.step_text);
    const uint64_t start_hz = *ParseFrequencyText(args.start_text);
    const uint64_t stop_hz = *ParseFrequencyText(args.stop_text);
    if (stop_hz >= start_hz && (!Covered(start_hz) || !Covered(stop_hz))) {
        problem = "the range " + std::to_string(start_hz) + " to " + std::to_string(stop_hz) +
                  " Hz reaches outside the receiver's coverage (" + CoverageText() + ")";
        return std::nullopt;
    }
    auto entries = PlanSweepEntries(start_hz, stop_hz, step_hz, MaxSweepEntries());
    if (!entries) {
        problem = stop_hz < start_hz ? std::string("--stop lies below --start")
                  : step_hz == 0u    ? std::string("--step must not be 0")
                                     : "the range needs more than " +
                                        std::to_string(MaxSweepEntries()) + " entries";
        return std::nullopt;
    }
    if (!Place(choice, *entries, problem)) return std::nullopt;
    choice.range_hz = std::make_pair(start_hz, stop_hz);
    return choice;
}

void PrintNotes(CommandContext& context, const std::vector<std::string>& notes) {
    for (size_t k = 0; k < notes.size() && k < kNotesShown; ++k)
        context.console.ErrorPrintf("zumctl: %s\n", notes[k].c_str());
    if (notes.size() > kNotesShown)
        context.console.ErrorPrintf("zumctl: ... and %zu more like these\n",
                                    notes.size() - kNotesShown);
}

std::vector<SpectrumRow> RowsOf(const TableChoice& table, const std::vector<SweepRecord>& records) {
    std::vector<SpectrumRow> rows = SpectrumOf(records, table.freqs_hz, table.detector_mask);
    if (!table.range_hz) return rows;
    return RowsWithin(std::move(rows), static_cast<double>(table.range_hz->first),
                      static_cast<double>(table.range_hz->second));
}

// The measurement time: the one given, else 100 ms, or, with a meter detector, the time at
// which a CW reads within 0.2 dB in every configuration the entries touch. A time given
// shorter than the one that reads within 0.5 dB is warned about.
int ChooseMeasTime(CommandContext& context, const TableChoice& table,
                   const std::optional<int>& given_ms) {
    const uint16_t meters = table.detector_mask & kMeterDetectorMask;
    if (meters == 0) return given_ms.value_or(kPlainMeasTimeMs);
    const uint16_t settled_ms = LongestForEntries(table.freqs_hz, kMeterSettledMs);
    const uint16_t default_ms = LongestForEntries(table.freqs_hz, kMeterDefaultMs);
    if (!given_ms) return default_ms;
    if (*given_ms < settled_ms) {
        std::string names;
        for (const std::string& name : DetectorNamesOf(meters))
            names += (names.empty() ? "" : ",") + name;
        context.console.ErrorPrintf(
            "zumctl: warning: %s read a steady signal more than 0.5 dB low at %d ms here "
            "(their meters settle within 0.5 dB from %u ms); without --meas-time-ms they "
            "measure %u ms\n",
            names.c_str(), *given_ms, unsigned{settled_ms}, unsigned{default_ms});
    }
    return *given_ms;
}


int UsageError(CommandContext& context, const std::string& problem) {
    context.console.ErrorPrintf("zumctl: %s\n", problem.c_str());
    return kExitUsage;
}

// The spectrum, with --json as one object: the status and counters, then the table.
int PrintSpectrum(CommandContext& context, const TableChoice& table,
                  const std::vector<SweepRecord>& records, uint8_t status,
                  uint32_t automatic_attenuation_cnt) {
    const std::vector<SpectrumRow> rows = RowsOf(table, records);
    if (!context.json) {
        context.console.Write(SpectrumCsv(rows, table.detector_mask));
        return kExitOk;
    }
    Document doc;
    doc.Add("status", int64_t{status});
    doc.Add("automatic_attenuation_cnt", int64_t{automatic_attenuation_cnt});
    doc.Add("records", static_cast<int64_t>(records.size()));
    std::vector<Column> columns = {{"freq_hz", "frequency (Hz)"}};
    for (const std::string& name : DetectorNamesOf(table.detector_mask))
        columns.push_back({name, name});
    const size_t levels = doc.AddTable("levels", columns);
    for (const SpectrumRow& row : rows) {
        std::vector<Cell> cells = {row.freq_hz};
        for (const float level : row.levels_db) cells.emplace_back(level);
        doc.AddRow(levels, std::move(cells));
    }
    return Print(context.console, doc, true);
}

int RunSweep(CommandContext& context, const SweepArguments& args) {
    std::string problem;
    const auto table = ChooseTable(args.table, true, problem);
    if (!table) return UsageError(context, problem);
    if (args.passes && !args.continuous)
        return UsageError(context, "--passes counts the passes of a --continuous sweep");
    if (args.max_hold && !args.continuous)
        return UsageError(context, "--max-hold holds the largest level over --continuous passes");
    const int passes = args.passes.value_or(1);
    PrintNotes(context, table->notes);
    const int meas_time_ms = ChooseMeasTime(context, *table, args.meas_time_ms);
    const int stall_ms = args.stall_ms.value_or(DefaultStallMs(meas_time_ms));
    SweepTable request;
    request.operating_mode = args.continuous ? kModeContinuousSweep : kModeSingleSweep;
    request.detector_mask = table->detector_mask;
    request.meas_time_ms = static_cast<uint16_t>(meas_time_ms);
    request.attenuation_db = args.attenuation_db;
    request.freqs_hz = table->freqs_hz;
    if (auto parameters = EncodeSweepTableParameters(request); !parameters)
        return UsageError(context, parameters.error().text);

    // Ctrl+C from here on stops this client's sweep on the server before zumctl ends.
    platform::InterruptWatch interrupt_watch;
    Client client(context.client_options);
    SweepRunOptions run_options;
    run_options.measurements = table->freqs_hz.size() * static_cast<size_t>(passes);
    run_options.poll_ms = args.poll_ms;
    run_options.stall_ms = stall_ms;
    run_options.max_wait_ms = args.max_wait_ms;
    int exit_status = kExitOk;
    auto run = RunSweepTable(context, client, request, run_options, exit_status);
    if (!run) return exit_status;
    const std::vector<SweepRecord> records = args.max_hold ? MaxHold(run->records) : run->records;

    if (!args.svg_path.empty()) {
        const auto rows = RowsOf(*table, records);
        std::ofstream svg(args.svg_path, std::ios::binary | std::ios::trunc);
        svg << RenderSpectrumSvg(SpectrumTraces(rows, table->detector_mask), "Sweep spectrum");
        if (!svg.flush()) {
            return Fail(context.console,
                        Error{ErrorKind::kBadRequest, "cannot write " + args.svg_path});
        }
    }
    return PrintSpectrum(context, *table, records, run->status_seen,
                         run->automatic_attenuation_cnt);
}

int RunResults(CommandContext& context, const TableArguments& args) {
    std::string problem;
    const auto table = ChooseTable(args, false, problem);
    if (!table) return UsageError(context, problem);
    PrintNotes(context, table->notes);
    Client client(context.client_options);
    if (!table->freqs_hz.empty()) {
        auto reply = ReadResults(client, table->freqs_hz, table->detector_mask);
        if (!reply) {
            Error error = reply.error();
            if (error.kind == ErrorKind::kBadReply) {
                error.text +=
                    " (the records decode only against the sweep's own table: give "
                    "the --freq or --start/--stop and the --detectors it was started "
                    "with)";
            }
            return Fail(context.console, error);
        }
        if (reply->records.empty()) {
            context.console.ErrorPrintf(
                "zumctl: no records were waiting (a stop discards what was not read, and each "
                "read takes what came since the one before)\n");
        }
        return PrintSpectrum(context, *table, reply->records, reply->status,
                             reply->automatic_attenuation_cnt);
    }
    // Without the table the records cannot be split; the head says what came.
    auto reply = client.Request(kCmdReadResults);
    if (!reply) return Fail(context.console, reply.error());
    const std::vector<uint8_t>& payload = reply.value();
    if (payload.size() < 12 || LoadLe32(payload.data() + 4) != payload.size() - 12) {
        return Fail(context.console,
                    Error{ErrorKind::kBadReply, "results reply: " + std::to_string(payload.size()) +
                                                    " bytes do not match its head"});
    }
    Document doc;
    doc.Add("status", int64_t{payload[0]});
    doc.Add("result_bytes", int64_t{LoadLe32(payload.data() + 4)}, "result bytes");
    doc.Add("automatic_attenuation_cnt", int64_t{LoadLe32(payload.data() + 8)},
            "automatic attenuation count");
    return Print(context.console, doc, context.json);
}

int RunStop(CommandContext& context, bool manual) {
    Client client(context.client_options);
    auto stopped = manual ? StopManualMode(client) : SweepStop(client);
    if (!stopped) return Fail(context.console, stopped.error());
    Document doc;
    doc.Add("stopped", std::string(manual ? "manual mode" : "sweep"));
    return Print(context.console, doc, context.json);
}

}  // namespace

void AddSweepCommands(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* sweep = app.add_subcommand(
        "sweep", "Run a sweep and print its spectrum as CSV or JSON (commands 6, 11, 9, 10)");
    auto sweep_args = std::make_shared<SweepArguments>();
    AddTableOptions(sweep, sweep_args->table);
    sweep
        ->add_option("--meas-time-ms", sweep_args->meas_time_ms,
                     "Measurement time per entry; default 100 ms, or with qp, av or rmsav the "
                     "time at which their meters read a steady signal within 0.2 dB (1000 ms "
                     "below 30 MHz, 600 ms above)")
        ->check(CLI::Range(1, 65535));
    sweep
        ->add_option("--attenuation", sweep_args->attenuation_db,
                     "Input attenuation in dB: -10 (preamplifier), 0, 10, 20 or 30")
        ->check(CLI::IsMember({-10, 0, 10, 20, 30}))
        ->capture_default_str();
    sweep->add_flag("--continuous", sweep_args->continuous,
                    "Continuous sweep: repeat the table --passes times");
    sweep->add_flag("--max-hold", sweep_args->max_hold,
                    "With --continuous: each level the largest of every pass (else the last)");
    sweep->add_option("--passes", sweep_args->passes, "Passes of a --continuous sweep (default 1)")
        ->check(CLI::Range(1, 1000000));
    sweep->add_option("--svg", sweep_args->svg_path, "Also draw the spectrum into this SVG file");
    sweep->add_option("--poll-ms", sweep_args->poll_ms, "Wait between empty results reads")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    sweep
        ->add_option("--max-wait-ms", sweep_args->max_wait_ms,
                     "Give up when no result came for this long")
        ->check(CLI::Range(1, 86400000))
        ->capture_default_str();
    sweep
        ->add_option("--stall-ms", sweep_args->stall_ms,
                     "Take the sweep for stopped on the server when no result came for this "
                     "long; default six measurement times plus 3.2 s")
        ->check(CLI::Range(1, 86400000));
    subcommands.push_back(
        {sweep, [sweep_args](CommandContext& context) { return RunSweep(context, *sweep_args); }});

    CLI::App* results = app.add_subcommand(
        "results", "Read the results once (command 9); give the table to decode the records");
    auto results_args = std::make_shared<TableArguments>();
    AddTableOptions(results, *results_args);
    subcommands.push_back({results, [results_args](CommandContext& context) {
                               return RunResults(context, *results_args);
                           }});

    CLI::App* stop = app.add_subcommand("stop", "Stop the sweep (command 10)");
    auto manual = std::make_shared<bool>(false);
    stop->add_flag("--manual", *manual, "Stop the manual mode instead (command 8)");
    subcommands.push_back(
        {stop, [manual](CommandContext& context) { return RunStop(context, *manual); }});
}

}  // namespace zum::client
