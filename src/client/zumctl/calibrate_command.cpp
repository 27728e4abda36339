#include "client/zumctl/calibrate_command.h"

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/calibration_client.h"
#include "client/calibration_plan.h"
#include "client/server_status.h"
#include "client/zumctl/argument_parsers.h"
#include "client/sweep_plan.h"
#include "client/zumctl/generator_state.h"
#include "client/zumctl/output.h"
#include "platform/interrupt_watch.h"
#include "platform/sleeper.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProgressWidth = 20;
constexpr uint64_t kConversionPathFromHz = 30000000;
constexpr uint64_t kDefaultPlanRowStepHz = 5000000;

struct CalibrateArguments {
    std::vector<std::string> freq_texts;
    std::string start_text;
    std::string stop_text;
    int attenuation_db = 0;
    float known_level = 80.0f;
    std::optional<float> generator_level;  // the known level when not given
    std::string prepare = "bands";
    int meas_time_ms = 20;
    bool verify = false;
    bool verify_only = false;
    int poll_ms = 50;
    int max_wait_ms = 600000;
    std::string bins_csv_path;
};

std::string CheckHz(const std::string& text) {
    return ParseFrequencyText(text) ? std::string()
                                    : "not a frequency (Hz, or with k, M, G: 150k, 30M): " + text;
}

const std::map<std::string, CalTablePreparation>& PreparationWords() {
    static const std::map<std::string, CalTablePreparation> kWords = {
        {"all", CalTablePreparation::kClearTable},
        {"bands", CalTablePreparation::kClearBands},
        {"none", CalTablePreparation::kKeepEverything},
    };
    return kWords;
}

int UsageError(CommandContext& context, const std::string& problem) {
    context.console.ErrorPrintf("zumctl: %s\n", problem.c_str());
    return kExitUsage;
}

// The slice centres from the arguments; nothing, with `problem` set, when they make none.
std::optional<std::vector<uint64_t>> ChooseCentres(const CalibrateArguments& args,
                                                   std::string& problem) {
    const bool range = !args.start_text.empty() || !args.stop_text.empty();
    if (!args.freq_texts.empty() && range) {
        problem = "give either --freq or --start/--stop, not both";
        return std::nullopt;
    }
    if (!args.freq_texts.empty()) {
        std::vector<uint64_t> centres;
        for (const std::string& text : args.freq_texts)
            centres.push_back(*ParseFrequencyText(text));  // checked by the parser
        return PlanCalibrationList(centres, problem);
    }
    if (!range) {
        problem = "give the slices: --freq, or --start and --stop";
        return std::nullopt;
    }
    if (args.start_text.empty() || args.stop_text.empty()) {
        problem = "a range needs both --start and --stop";
        return std::nullopt;
    }
    auto centres = PlanCalibrationRange(*ParseFrequencyText(args.start_text),
                                        *ParseFrequencyText(args.stop_text));
    if (!centres) problem = "--stop lies below --start";
    return centres;
}

std::string Duration(double seconds) {
    const auto whole = static_cast<long long>(std::llround(seconds));
    if (whole >= 3600)
        return std::to_string(whole / 3600) + "h" + std::to_string(whole % 3600 / 60) + "m";
    if (whole >= 60) return std::to_string(whole / 60) + "m" + std::to_string(whole % 60) + "s";
    return std::to_string(whole) + "s";
}

// "\r<pass> slice k/n bin b/B [####....] 1m20s left", the time left from the pace so far.
class ProgressLine {
  public:
    ProgressLine(CommandContext& context, const char* pass)
        : context_(context), pass_(pass), start_(Clock::now()) {}

    void Show(const CalibrationProgress& p) {
        const size_t filled =
            p.total_bins == 0 ? kProgressWidth : p.total_bins_done * kProgressWidth / p.total_bins;
        const std::string bar =
            std::string(filled, '#') + std::string(kProgressWidth - filled, '.');
        std::string left = "time left unknown";
        if (p.total_bins_done > 0) {
            const double elapsed_s = std::chrono::duration<double>(Clock::now() - start_).count();
            left = Duration(elapsed_s * static_cast<double>(p.total_bins - p.total_bins_done) /
                            static_cast<double>(p.total_bins_done)) +
                   " left";
        }
        context_.console.ErrorPrintf("\r%s slice %zu/%zu bin %d/%d [%s] %s   ", pass_, p.slice + 1,
                                     p.slices, p.bins_done, p.bin_count, bar.c_str(), left.c_str());
        shown_ = true;
    }
    // Ends the line, if one was shown.
    void End() {
        if (shown_) context_.console.ErrorPrintf("\n");
        shown_ = false;
    }

  private:
    CommandContext& context_;
    const char* pass_;
    Clock::time_point start_;
    bool shown_ = false;
};

// The per-bin CSV: frequency, band, level measured (dB) and, for a calibration, the
// correction stored; with a verification its level too. Bins not measured are left out.
std::string BinsCsv(const CalibrationRun& first, const CalibrationRun* verification,
                    float known_level, bool verify_only) {
    std::string out = verify_only
                          ? "freq_hz,band,verify_db,residual_db\n"
                          : (verification ? "freq_hz,band,measured_db,correction_db,verify_db\n"
                                          : "freq_hz,band,measured_db,correction_db\n");
    for (size_t k = 0; k < first.slices.size(); ++k) {
        const SliceMeasurement& slice = first.slices[k];
        const int32_t bins = MeasuredBins(slice.levels_db);
        for (int32_t i = 0; i < bins; ++i) {
            const float level = slice.levels_db[static_cast<size_t>(i)];
            out += std::to_string(CalBinFreqHz(slice.centre_hz, i)) + "," +
                   std::to_string(CalBandOf(slice.centre_hz)) + "," + CellText(level) + "," +
                   CellText(verify_only ? level - known_level : known_level - level);
            if (verification) {
                const std::vector<float>& again = verification->slices[k].levels_db;
                if (i < MeasuredBins(again))
                    out += "," + CellText(again[static_cast<size_t>(i)]);
                else
                    out += ",";
            }
            out += "\n";
        }
    }
    return out;
}

// The calibration switches the tracking generator on, and the server leaves it on after the
// stop (a strong line at the last bin's frequency in every later sweep). While this lives it
// watches Ctrl+C; when it ends, however the calibration ended, it sets the generator back to
// what zumctl last set on this server (off when nothing was recorded) and records that.
class GeneratorRestore {
  public:
    GeneratorRestore(CommandContext& context, Client& client)
        : context_(context),
          client_(client),
          previous_(LoadGeneratorState(context.client_options).value_or(GeneratorState{})) {}
    ~GeneratorRestore() {
        if (!armed_) return;
        const auto echoed =
            client_.SetTrGenFreqLev(previous_.on, previous_.freq_hz, previous_.level);
        if (!echoed) {
            context_.console.ErrorPrintf(
                "zumctl: the tracking generator could not be set back %s: %s (zumctl trgen set "
                "off 0 0)\n",
                previous_.on ? "on" : "off", echoed.error().text.c_str());
            return;
        }
        (void)SaveGeneratorState(context_.client_options, previous_);
    }
    GeneratorRestore(const GeneratorRestore&) = delete;
    GeneratorRestore& operator=(const GeneratorRestore&) = delete;

    // Nothing to set back: the server was never reached.
    void Disarm() { armed_ = false; }

  private:
    bool armed_ = true;
    CommandContext& context_;
    Client& client_;
    GeneratorState previous_;
    platform::InterruptWatch interrupt_watch_;
};

int FailCalibration(CommandContext& context, const Error& error) {
    if (error.kind != ErrorKind::kInterrupted) return Fail(context.console, error);
    context.console.ErrorPrintf("zumctl: %s; the calibration was stopped on the server\n",
                                error.text.c_str());
    return kExitInterrupted;
}

// One pass (calibration or verification) with its progress line; warnings on standard error.
Result<CalibrationRun> RunPass(CommandContext& context, Client& client,
                               const CalibrationTable& table, const CalibrateArguments& args) {
    const char* pass = table.verify_only ? "verify" : "calibrate";
    const char* noun = table.verify_only ? "verification" : "calibration";
    ProgressLine line(context, pass);
    CalibrationRunOptions options;
    options.poll_ms = static_cast<uint32_t>(args.poll_ms);
    options.max_wait_ms = static_cast<uint32_t>(args.max_wait_ms);
    options.on_progress = [&line](const CalibrationProgress& p) { line.Show(p); };
    options.interrupted = [] { return platform::InterruptWatch::Interrupted(); };
    platform::Sleeper sleeper;
    auto run = RunCalibration(client, table, sleeper, options);
    line.End();
    if (!run) return run;
    if (run->status_seen & kStatusRingOverflow) {
        context.console.ErrorPrintf(
            "zumctl: the server's result buffer overflowed during the %s; the summary may "
            "miss bins (the server stored every bin it measured)\n",
            noun);
    }
    for (const SliceMeasurement& slice : run->slices) {
        const int32_t bins = LayoutOf(slice.centre_hz).bin_count;
        if (MeasuredBins(slice.levels_db) < bins) {
            context.console.ErrorPrintf("zumctl: slice at %llu Hz: %d of %d bins were read\n",
                                        static_cast<unsigned long long>(slice.centre_hz),
                                        MeasuredBins(slice.levels_db), bins);
        }
    }
    return run;
}

int RunCalibrate(CommandContext& context, const CalibrateArguments& args) {
    std::string problem;
    const auto centres = ChooseCentres(args, problem);
    if (!centres) return UsageError(context, problem);
    if (args.verify && args.verify_only)
        return UsageError(context, "give --verify or --verify-only, not both");

    CalibrationTable table;
    table.meas_time_ms = static_cast<uint16_t>(args.meas_time_ms);
    table.attenuation_db = args.attenuation_db;
    table.known_level = args.known_level;
    table.generator_level = args.generator_level.value_or(args.known_level);
    table.preparation = PreparationWords().at(args.prepare);
    table.verify_only = args.verify_only;
    table.centres_hz = *centres;
    if (auto parameters = EncodeCalSweepTableParameters(table); !parameters)
        return UsageError(context, parameters.error().text);

    // From 30 MHz the receiver tunes to the frequency-plan row nearest the centre (every
    // 5 MHz in the default plan), so a slice centred between rows is measured around the row
    // while the generator steps around the centre. Other plans may have other rows, so this
    // is only a warning.
    for (const uint64_t centre_hz : *centres) {
        if (centre_hz >= kConversionPathFromHz && centre_hz % kDefaultPlanRowStepHz != 0) {
            context.console.ErrorPrintf(
                "zumctl: warning: %llu Hz is not on a row of the default frequency plan (every "
                "5 MHz from 30 MHz); the receiver measures around the nearest row\n",
                static_cast<unsigned long long>(centre_hz));
        }
    }

    Client client(context.client_options);
    // The corrections' store reports its outcome through the server's status: the sequence
    // before the run tells which outcome is this run's.
    std::optional<uint32_t> store_sequence;
    if (!args.verify_only) {
        if (const auto status = GetServerStatus(client))
            store_sequence = status->SequenceOf(StoreOperation::kCalibrationStore);
    }
    std::string stored_text = args.verify_only ? "nothing (verify only)" : "corrections";
    std::optional<CalibrationRun> verification;
    Result<CalibrationRun> first = Error{};
    {
        GeneratorRestore restore(context, client);
        first = RunPass(context, client, table, args);
        if (!first) {
            if (first.error().kind == ErrorKind::kUnreachable) restore.Disarm();
            return FailCalibration(context, first.error());
        }
        if (!args.verify_only) {
            const auto stored =
                NewOutcome(client, StoreOperation::kCalibrationStore, store_sequence.value_or(0));
            if (!stored) return FailCalibration(context, stored.error());
            if (!stored->has_value()) {
                // A server that keeps no outcome of the calibration store: nothing says it
                // failed, nothing says it succeeded.
                context.console.ErrorPrintf(
                    "zumctl: warning: the server reported no outcome of the calibration store\n");
                stored_text = "corrections (outcome not reported by the server)";
            } else if (!(*stored)->ok) {
                return FailCalibration(context, OutcomeError(**stored));
            }
        }
        if (args.verify) {
            CalibrationTable check = table;
            check.verify_only = true;
            check.preparation = CalTablePreparation::kKeepEverything;
            auto second = RunPass(context, client, check, args);
            if (!second) return FailCalibration(context, second.error());
            verification = std::move(second.value());
        }
    }

    if (!args.bins_csv_path.empty()) {
        std::ofstream csv(args.bins_csv_path, std::ios::binary | std::ios::trunc);
        csv << BinsCsv(*first, verification ? &*verification : nullptr, table.known_level,
                       args.verify_only);
        if (!csv.flush()) {
            return Fail(context.console,
                        Error{ErrorKind::kBadRequest, "cannot write " + args.bins_csv_path});
        }
    }

    // The per-band summary. No command reads a correction table back, so it comes from each
    // slice's last progress record, which carries every bin's level as the server stores it:
    // the corrections are known - measured, exactly the rows written. With --verify-only it
    // shows the residual errors (measured - known) of the corrections already stored.
    Document doc;
    doc.Add("table", std::string(CalTableNameOf(args.attenuation_db)));
    doc.Add("attenuation_db", int64_t{args.attenuation_db}, "attenuation (dB)");
    doc.Add("known_level_db", table.known_level, "known level (dBuV)");
    doc.Add("stored", stored_text);
    std::vector<int64_t> centre_list;
    for (const uint64_t centre_hz : *centres)
        centre_list.push_back(static_cast<int64_t>(centre_hz));
    doc.AddList("slice_centres_hz", centre_list, "slice centres (Hz)");

    const bool residual = args.verify_only;
    const std::string what = residual ? "residual" : "correction";
    std::vector<Column> columns = {{"band", "band"},
                                   {"centre_hz", "centre (Hz)"},
                                   {"points", "points"},
                                   {"min_db", "min " + what + " (dB)"},
                                   {"max_db", "max " + what + " (dB)"},
                                   {"mean_db", "mean " + what + " (dB)"}};
    if (verification) columns.push_back({"residual_db", "largest residual (dB)"});
    const size_t bands = doc.AddTable("bands", columns);
    BandSummary worst;  // the largest residual error of the verification
    bool have_worst = false;
    for (size_t k = 0; k < first->slices.size(); ++k) {
        const SliceMeasurement& slice = first->slices[k];
        const BandSummary s =
            SummariseSlice(slice.centre_hz, slice.levels_db, table.known_level, residual);
        std::vector<Cell> row = {int64_t{s.band},   static_cast<int64_t>(s.centre_hz),
                                 int64_t{s.points}, s.min_db,
                                 s.max_db,          s.mean_db};
        const BandSummary* check = nullptr;
        BandSummary checked;
        if (verification) {
            const SliceMeasurement& again = verification->slices[k];
            checked = SummariseSlice(again.centre_hz, again.levels_db, table.known_level, true);
            check = &checked;
            row.emplace_back(checked.worst_db);
        } else if (residual) {
            check = &s;
        }
        if (check != nullptr && check->points > 0 &&
            (!have_worst || std::fabs(check->worst_db) > std::fabs(worst.worst_db))) {
            worst = *check;
            have_worst = true;
        }
        doc.AddRow(bands, std::move(row));
    }
    if (have_worst) {
        doc.Add("max_residual_db", worst.worst_db, "largest residual (dB)");
        doc.Add("max_residual_freq_hz", worst.worst_freq_hz, "at (Hz)");
    }
    return Print(context.console, doc, context.json);
}

}  // namespace

void AddCalibrateCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* sub = app.add_subcommand(
        "calibrate",
        "Calibrate one attenuation's corrections, one slice per band, and print what was "
        "stored per band (commands 26, 27, 9, 40, 28)");
    auto args = std::make_shared<CalibrateArguments>();
    sub->add_option("--freq", args->freq_texts,
                    "Slice centres in Hz, separated by commas, at most one per band; from 30 MHz "
                    "on a frequency-plan row")
        ->delimiter(',')
        ->check(CheckHz);
    sub->add_option("--start", args->start_text,
                    "First frequency of a range, Hz: every band from this one's to --stop's "
                    "gets one slice, at the band's middle below 30 MHz and at its "
                    "frequency-plan row (5 MHz x (band - 1)) from 30 MHz")
        ->check(CheckHz);
    sub->add_option("--stop", args->stop_text, "Last frequency of a range, Hz")->check(CheckHz);
    sub->add_option("--attenuation", args->attenuation_db,
                    "Input attenuation in dB: -10 (preamplifier), 0, 10, 20 or 30; picks the "
                    "table calibrated")
        ->check(CLI::IsMember({-10, 0, 10, 20, 30}))
        ->capture_default_str();
    sub->add_option("--known-level", args->known_level,
                    "Level the receiver should read, dBuV (the outside generator's above "
                    "30 MHz)")
        ->check(CLI::Range(-200.0f, 200.0f))
        ->capture_default_str();
    sub->add_option("--generator-level", args->generator_level,
                    "Tracking generator level below 30 MHz, dBuV; the known level when not "
                    "given")
        ->check(CLI::Range(-200.0f, 200.0f));
    sub->add_option("--prepare", args->prepare,
                    "Before storing: all (clear the whole table), bands (clear the bands "
                    "calibrated), none (keep every row: a band calibrated again then holds "
                    "two slices' rows and reads wrong)")
        ->check(CLI::IsMember({"all", "bands", "none"}))
        ->capture_default_str();
    sub->add_option("--meas-time-ms", args->meas_time_ms, "Measurement time per bin")
        ->check(CLI::Range(1, 65535))
        ->capture_default_str();
    sub->add_flag("--verify", args->verify,
                  "Afterwards measure again with the new corrections and report the largest "
                  "residual error");
    sub->add_flag("--verify-only", args->verify_only,
                  "Only measure with the stored corrections and report the residual errors; "
                  "nothing is stored");
    sub->add_option("--poll-ms", args->poll_ms, "Wait between empty results reads")
        ->check(CLI::Range(1, 60000))
        ->capture_default_str();
    sub->add_option("--max-wait-ms", args->max_wait_ms,
                    "Give up when the calibration made no progress for this long")
        ->check(CLI::Range(1, 86400000))
        ->capture_default_str();
    sub->add_option("--bins-csv", args->bins_csv_path,
                    "Also write every bin's frequency, band, measured level and correction "
                    "(and verified level) to this CSV file");
    subcommands.push_back(
        {sub, [args](CommandContext& context) { return RunCalibrate(context, *args); }});
}

}  // namespace zum::client
