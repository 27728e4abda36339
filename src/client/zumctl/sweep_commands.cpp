#include "client/zumctl/sweep_commands.h"

#include <chrono>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/svg_plot.h"
#include "client/sweep_client.h"
#include "client/sweep_spectrum.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"
#include "common/byte_order.h"
#include "platform/sleeper.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kMaxHz = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
constexpr int kProgressWidth = 30;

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
    int meas_time_ms = 100;
    int attenuation_db = 0;
    bool continuous = false;
    int passes = 1;
    std::string svg_path;
    int poll_ms = 100;
    int max_wait_ms = 600000;
};

std::string CheckHz(const std::string& text) {
    return ParseUnsigned(text, kMaxHz) ? std::string() : "not a frequency in Hz: " + text;
}

std::string CheckDetector(const std::string& text) {
    return DetectorBit(text) >= 0 ? std::string()
                                  : "not a detector (pk, qp, av, rms, rmsav): " + text;
}

void AddTableOptions(CLI::App* sub, TableArguments& args) {
    sub->add_option("--freq", args.freq_texts, "Entry frequencies in Hz, separated by commas")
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
// they do not make a table. `required`: a table must be given.
struct TableChoice {
    std::vector<uint64_t> freqs_hz;
    uint16_t detector_mask = 0;
};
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
        for (const std::string& text : args.freq_texts)
            choice.freqs_hz.push_back(*ParseUnsigned(text, kMaxHz));  // checked by the parser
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
    if (!args.step_text.empty()) step_hz = ParseUnsigned(args.step_text, kMaxHz);
    const uint64_t start_hz = *ParseUnsigned(args.start_text, kMaxHz);
    const uint64_t stop_hz = *ParseUnsigned(args.stop_text, kMaxHz);
    auto entries = PlanSweepEntries(start_hz, stop_hz, step_hz, MaxSweepEntries());
    if (!entries) {
        problem = stop_hz < start_hz ? std::string("--stop lies below --start")
                  : step_hz == 0u    ? std::string("--step must not be 0")
                                     : "the range needs more than " +
                                        std::to_string(MaxSweepEntries()) + " entries";
        return std::nullopt;
    }
    choice.freqs_hz = std::move(*entries);
    return choice;
}

int UsageError(CommandContext& context, const std::string& problem) {
    context.console.ErrorPrintf("zumctl: %s\n", problem.c_str());
    return kExitUsage;
}

void ShowProgress(CommandContext& context, size_t done, size_t total) {
    const size_t filled = total == 0 ? kProgressWidth : done * kProgressWidth / total;
    const std::string bar = std::string(filled, '#') + std::string(kProgressWidth - filled, '.');
    context.console.ErrorPrintf("\rsweep [%s] %zu/%zu entries", bar.c_str(), done, total);
}

// The spectrum, with --json as one object: the status and counters, then the table.
int PrintSpectrum(CommandContext& context, const TableChoice& table,
                  const std::vector<SweepRecord>& records, uint8_t status,
                  uint32_t automatic_attenuation_cnt) {
    const std::vector<SpectrumRow> rows = SpectrumOf(records, table.freqs_hz, table.detector_mask);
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
    SweepTable request;
    request.operating_mode = args.continuous ? kModeContinuousSweep : kModeSingleSweep;
    request.detector_mask = table->detector_mask;
    request.meas_time_ms = static_cast<uint16_t>(args.meas_time_ms);
    request.attenuation_db = args.attenuation_db;
    request.freqs_hz = table->freqs_hz;
    if (auto parameters = EncodeSweepTableParameters(request); !parameters)
        return UsageError(context, parameters.error().text);

    Client client(context.client_options);
    if (auto set = SetSweepTable(client, request); !set) return Fail(context.console, set.error());
    if (auto started = SweepStart(client); !started) return Fail(context.console, started.error());

    // Single: one record per entry; continuous: `passes` of them. The sweep is over once
    // every record came, or, single, once the server reported the sweep done and had nothing
    // left (records lost to a full result buffer are not waited for).
    const size_t total =
        table->freqs_hz.size() * static_cast<size_t>(args.continuous ? args.passes : 1);
    std::vector<SweepRecord> records;
    uint8_t status_seen = 0;
    uint32_t automatic_attenuation_cnt = 0;
    bool overflow_told = false;
    platform::Sleeper sleeper;
    auto last_record = Clock::now();
    ShowProgress(context, 0, total);
    while (records.size() < total) {
        auto reply = ReadResults(client, table->freqs_hz, table->detector_mask);
        if (!reply) {
            context.console.ErrorPrintf("\n");
            (void)SweepStop(client);
            return Fail(context.console, reply.error());
        }
        status_seen |= reply->status;
        automatic_attenuation_cnt = reply->automatic_attenuation_cnt;
        if ((reply->status & kStatusRingOverflow) && !overflow_told) {
            context.console.ErrorPrintf(
                "\nzumctl: the server's result buffer overflowed; results were lost\n");
            overflow_told = true;
        }
        if (!reply->records.empty()) {
            for (SweepRecord& record : reply.value().records) records.push_back(std::move(record));
            if (records.size() > total) records.resize(total);
            ShowProgress(context, records.size(), total);
            last_record = Clock::now();
            continue;  // a bounded reply may have left more: read again at once
        }
        if (reply->status & kStatusSweepDone) {
            // Records missing at SweepDone: the server ended the run unmeasured.
            if (auto unmeasured = SweepEndedUnmeasured(status_seen, records.size(), total)) {
                context.console.ErrorPrintf("\n");
                (void)SweepStop(client);
                return Fail(context.console, *unmeasured);
            }
            if (!args.continuous) break;
        }
        const auto waited_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_record)
                .count();
        if (waited_ms >= args.max_wait_ms) {
            context.console.ErrorPrintf("\n");
            (void)SweepStop(client);
            return Fail(context.console,
                        Error{ErrorKind::kNoReply, "no sweep result within " +
                                                       std::to_string(args.max_wait_ms) + " ms"});
        }
        sleeper.SleepMs(static_cast<uint32_t>(args.poll_ms));
    }
    context.console.ErrorPrintf("\n");
    if (auto stopped = SweepStop(client); !stopped) return Fail(context.console, stopped.error());
    if (status_seen & kStatusMaxAttenuation) {
        context.console.ErrorPrintf(
            "zumctl: over-range with the largest attenuation; levels may read low\n");
    }

    if (!args.svg_path.empty()) {
        const auto rows = SpectrumOf(records, table->freqs_hz, table->detector_mask);
        std::ofstream svg(args.svg_path, std::ios::binary | std::ios::trunc);
        svg << RenderSpectrumSvg(SpectrumTraces(rows, table->detector_mask), "Sweep spectrum");
        if (!svg.flush()) {
            return Fail(context.console,
                        Error{ErrorKind::kBadRequest, "cannot write " + args.svg_path});
        }
    }
    return PrintSpectrum(context, *table, records, status_seen, automatic_attenuation_cnt);
}

int RunResults(CommandContext& context, const TableArguments& args) {
    std::string problem;
    const auto table = ChooseTable(args, false, problem);
    if (!table) return UsageError(context, problem);
    Client client(context.client_options);
    if (!table->freqs_hz.empty()) {
        auto reply = ReadResults(client, table->freqs_hz, table->detector_mask);
        if (!reply) return Fail(context.console, reply.error());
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
    sweep->add_option("--meas-time-ms", sweep_args->meas_time_ms, "Measurement time per entry")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    sweep
        ->add_option("--attenuation", sweep_args->attenuation_db,
                     "Input attenuation in dB: -10 (preamplifier), 0, 10, 20 or 30")
        ->check(CLI::IsMember({-10, 0, 10, 20, 30}))
        ->capture_default_str();
    sweep->add_flag("--continuous", sweep_args->continuous,
                    "Continuous sweep: repeat the table --passes times");
    sweep->add_option("--passes", sweep_args->passes, "Passes of a continuous sweep")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    sweep->add_option("--svg", sweep_args->svg_path, "Also draw the spectrum into this SVG file");
    sweep->add_option("--poll-ms", sweep_args->poll_ms, "Wait between empty results reads")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    sweep
        ->add_option("--max-wait-ms", sweep_args->max_wait_ms,
                     "Give up when no result came for this long")
        ->check(CLI::Range(1, 86400000))
        ->capture_default_str();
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
