#include "client/zumctl/store_commands.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>

#include "client/server_status.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

std::string_view Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        const size_t comma = line.find(',');
        fields.push_back(Trimmed(line.substr(0, comma)));
        if (comma == std::string_view::npos) return fields;
        line.remove_prefix(comma + 1);
    }
}

bool IsHeader(const std::vector<std::string_view>& fields) {
    return fields.size() == 3 && fields[0] == "freq_hz" && fields[1] == "level" &&
           fields[2] == "ref_level";
}

std::optional<float> ParseLevel(std::string_view text) {
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int32_t> ParseRefLevel(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const auto pattern = ParseUnsigned(text, 0xFFFFFFFF);
        if (!pattern) return std::nullopt;
        return static_cast<int32_t>(static_cast<uint32_t>(*pattern));
    }
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// One point of a CSV line, or the reason it is not one.
std::optional<TrackingCalPoint> ParsePointLine(const std::vector<std::string_view>& fields,
                                               std::string& problem) {
    if (fields.size() != 3) {
        problem = "expected 3 fields (" + std::string(kTrackingCalCsvHeader) + "), found " +
                  std::to_string(fields.size());
        return std::nullopt;
    }
    TrackingCalPoint point;
    const auto freq_hz = ParseUnsigned(fields[0], std::numeric_limits<uint64_t>::max());
    if (!freq_hz) {
        problem = "freq_hz " + Quoted(fields[0]) + " is not a whole number of Hz";
        return std::nullopt;
    }
    point.calib_freq_hz = *freq_hz;
    const auto level = ParseLevel(fields[1]);
    if (!level) {
        problem = "level " + Quoted(fields[1]) + " is not a finite number";
        return std::nullopt;
    }
    point.calib_level = *level;
    const auto ref_level = ParseRefLevel(fields[2]);
    if (!ref_level) {
        problem = "ref_level " + Quoted(fields[2]) + " is not a 32-bit integer";
        return std::nullopt;
    }
    point.calib_ref_level = *ref_level;
    return point;
}

std::string JsonNumber(float value) {
    return std::isfinite(value) ? CellText(value) : "null";  // JSON has no NaN or infinity
}

std::string TrackingCalJson(std::span<const TrackingCalPoint> points) {
    std::string out = "{\"points\": [";
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) out += ", ";
        out += "{\"freq_hz\": " + std::to_string(points[i].calib_freq_hz) +
               ", \"level\": " + JsonNumber(points[i].calib_level) +
               ", \"ref_level\": " + std::to_string(points[i].calib_ref_level) + "}";
    }
    return out + "]}\n";
}

// The whole text of a file, or of standard input for "-"; false with the system's reason.
bool ReadInput(const std::string& file, std::string& text, std::string& problem) {
    if (file == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        if (std::cin.bad()) {
            problem = "cannot read standard input";
            return false;
        }
        return true;
    }
    std::FILE* stream = std::fopen(file.c_str(), "rb");
    if (stream == nullptr) {
        problem = "cannot read " + file + ": " + std::strerror(errno);
        return false;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0) text.append(buffer, n);
    const bool failed = std::ferror(stream) != 0;
    std::fclose(stream);
    if (failed) {
        problem = "cannot read " + file;
        return false;
    }
    return true;
}

struct PointsArguments {
    std::string file;
};

// The sequence of the outcome of `kind` the server holds before a request of it, so that the
// outcome recorded afterwards is known to be this request's.
Result<uint32_t> SequenceBefore(Client& client, StoreOperation kind) {
    const auto status = GetServerStatus(client);
    if (!status) return status.error();
    return status->SequenceOf(kind);
}

// tracking-cal set / store: the points are read and checked whole; nothing is sent when any
// line is malformed, so a bad file never half-replaces the server's table.
int RunSendPoints(CommandContext& context, const PointsArguments& args, bool store) {
    const char* verb = store ? "store" : "set";
    const std::string source = args.file == "-" ? "standard input" : args.file;
    std::string text;
    std::string problem;
    if (!ReadInput(args.file, text, problem)) {
        context.console.ErrorPrintf("zumctl: tracking-cal %s: %s\n", verb, problem.c_str());
        return kExitUsage;
    }
    const auto points = ParseTrackingCalCsv(text, problem);
    if (!points) {
        context.console.ErrorPrintf("zumctl: tracking-cal %s: %s: %s\n", verb, source.c_str(),
                                    problem.c_str());
        return kExitUsage;
    }
    Client client(context.client_options);
    if (!store) {
        const auto echoed = client.SetTrackingCal(*points);
        if (!echoed) return Fail(context.console, echoed.error());
    } else {
        // The reply comes whatever the database did: success is what the server recorded.
        const auto before = SequenceBefore(client, StoreOperation::kTrackingCalStore);
        if (!before) return Fail(context.console, before.error());
        const auto echoed = client.StoreTrackingCal(*points);
        if (!echoed) return Fail(context.console, echoed.error());
        const auto stored =
            CheckOperationOutcome(client, StoreOperation::kTrackingCalStore, *before);
        if (!stored) return Fail(context.console, stored.error());
    }
    Document doc;
    doc.Add(store ? "points_stored" : "points_set", static_cast<int64_t>(points->size()));
    return Print(context.console, doc, context.json);
}

int RunGetPoints(CommandContext& context) {
    Client client(context.client_options);
    const auto points = client.ReadTrackingCal();
    if (!points) return Fail(context.console, points.error());
    context.console.Write(context.json ? TrackingCalJson(*points) : TrackingCalCsv(*points));
    return kExitOk;
}

int RunPreselBands(CommandContext& context) {
    Client client(context.client_options);
    const auto stops = client.ReadPreselBands();
    if (!stops) return Fail(context.console, stops.error());
    std::string out;
    if (context.json) {
        out = "{\"freq_stop_hz\": [";
        for (size_t i = 0; i < stops->size(); ++i)
            out += (i > 0 ? ", " : "") + std::to_string((*stops)[i]);
        out += "]}\n";
    } else {
        for (const uint64_t stop : *stops) out += std::to_string(stop) + "\n";
    }
    context.console.Write(out);
    return kExitOk;
}

int RunReload(CommandContext& context) {
    Client client(context.client_options);
    const auto before = SequenceBefore(client, StoreOperation::kReloadSettings);
    if (!before) return Fail(context.console, before.error());
    const auto done = client.ReloadSettings();
    if (!done) return Fail(context.console, done.error());
    const auto loaded = CheckOperationOutcome(client, StoreOperation::kReloadSettings, *before);
    if (!loaded) return Fail(context.console, loaded.error());
    Document doc;
    doc.Add("reload", std::string("done"));
    return Print(context.console, doc, context.json);
}

// The --table words and their selector bytes.
const std::map<std::string, CalTableSelector>& TableWords() {
    static const std::map<std::string, CalTableSelector> kWords = {
        {"0dB", CalTableSelector::k0dB},   {"10dB", CalTableSelector::k10dB},
        {"20dB", CalTableSelector::k20dB}, {"30dB", CalTableSelector::k30dB},
        {"pre", CalTableSelector::kPre},
    };
    return kWords;
}

const char* TableName(CalTableSelector table) {
    switch (table) {
        case CalTableSelector::k10dB:
            return "tblCal_10dB";
        case CalTableSelector::k20dB:
            return "tblCal_20dB";
        case CalTableSelector::k30dB:
            return "tblCal_30dB";
        case CalTableSelector::kPre:
            return "tblCal_Pre";
        case CalTableSelector::k0dB:
            break;
    }
    return "tblCal_0dB";
}

struct CopyArguments {
    std::string source_text;
    std::string from_text;
    std::string to_text;
    std::string table = "0dB";
};

// Frequencies of a copy: whole Hz, at most the largest signed 64-bit value (far above any
// band, and what the output's numbers hold).
std::optional<uint64_t> ParseHz(const std::string& text) {
    return ParseUnsigned(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// The server answers the copy before it copies. An echo on the same connection is answered
// only after the copy has ended (the server handles one request after the other), so
// zumctl reports the copy as done only then, and a command run afterwards sees its result.
int RunCopyCal(CommandContext& context, const CopyArguments& args) {
    const uint64_t source_hz = *ParseHz(args.source_text);  // checked by the parser
    const uint64_t from_hz = *ParseHz(args.from_text);
    const uint64_t to_hz = *ParseHz(args.to_text);
    const CalTableSelector table = TableWords().at(args.table);
    Client client(context.client_options);
    const auto before = SequenceBefore(client, StoreOperation::kCopyCalSection);
    if (!before) return Fail(context.console, before.error());
    const auto accepted = client.CopyCalSection(source_hz, from_hz, to_hz, table);
    if (!accepted) return Fail(context.console, accepted.error());
    const auto finished = client.Echo();
    if (!finished) {
        return Fail(context.console, Error{finished.error().kind,
                                           "the copy was requested, but its end was not "
                                           "confirmed: " +
                                               finished.error().text});
    }
    const auto copied = CheckOperationOutcome(client, StoreOperation::kCopyCalSection, *before);
    if (!copied) return Fail(context.console, copied.error());
    Document doc;
    doc.Add("table", std::string(TableName(table)));
    doc.Add("source_hz", static_cast<int64_t>(source_hz), "source (Hz)");
    doc.Add("from_hz", static_cast<int64_t>(from_hz), "from (Hz)");
    doc.Add("to_hz", static_cast<int64_t>(to_hz), "to (Hz)");
    return Print(context.console, doc, context.json);
}

std::string CheckHz(const std::string& text) {
    return ParseHz(text) ? std::string() : "not a frequency in Hz: " + text;
}

void AddPointsCommand(CLI::App& tracking, SubcommandList& subcommands, const char* name,
                      const char* description, bool store) {
    CLI::App* sub = tracking.add_subcommand(name, description);
    auto args = std::make_shared<PointsArguments>();
    sub->add_option("FILE", args->file,
                    "CSV file of the points (freq_hz,level,ref_level; heading optional), "
                    "or - for standard input")
        ->required();
    subcommands.push_back({sub, [args, store](CommandContext& context) {
                               return RunSendPoints(context, *args, store);
                           }});
}

}  // namespace

std::string TrackingCalCsv(std::span<const TrackingCalPoint> points) {
    std::string out = std::string(kTrackingCalCsvHeader) + "\n";
    for (const TrackingCalPoint& point : points) {
        out += std::to_string(point.calib_freq_hz) + "," + CellText(point.calib_level) + "," +
               std::to_string(point.calib_ref_level) + "\n";
    }
    return out;
}

std::optional<std::vector<TrackingCalPoint>> ParseTrackingCalCsv(std::string_view text,
                                                                 std::string& problem) {
    std::vector<TrackingCalPoint> points;
    bool first_line = true;
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (Trimmed(line).empty()) continue;

        const auto fields = Fields(line);
        const bool header = first_line && IsHeader(fields);
        first_line = false;
        if (header) continue;
        std::string what;
        const auto point = ParsePointLine(fields, what);
        if (!point) {
            problem = "line " + std::to_string(line_number) + ": " + what;
            return std::nullopt;
        }
        if (points.size() == kMaxTrackingCalPoints) {
            problem = "line " + std::to_string(line_number) + ": more than " +
                      std::to_string(kMaxTrackingCalPoints) +
                      " points, the most one request "
                      "carries";
            return std::nullopt;
        }
        points.push_back(*point);
    }
    // An empty table would clear the server's points; an empty file or an empty standard
    // input is far more often a mistake than that intent, so it is refused.
    if (points.empty()) {
        problem = "no points";
        return std::nullopt;
    }
    return points;
}

void AddStoreCommands(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* tracking = app.add_subcommand(
        "tracking-cal", "The tracking-generator calibration points (commands 17, 18 and 19)");
    tracking->require_subcommand(1);
    subcommands.push_back(
        {tracking->add_subcommand("get",
                                  "Print the points the server holds as CSV "
                                  "(freq_hz,level,ref_level), or JSON with --json (command 17)"),
         RunGetPoints});
    AddPointsCommand(*tracking, subcommands, "set",
                     "Replace the server's points by those of a CSV file, kept in the file's "
                     "order; the database is not changed (command 19)",
                     false);
    AddPointsCommand(*tracking, subcommands, "store",
                     "Replace the server's points by those of a CSV file and store them in "
                     "the database; the server then holds them in ascending frequency "
                     "(command 18)",
                     true);

    subcommands.push_back(
        {app.add_subcommand("presel-bands",
                            "The upper limits of the preselector bands in Hz, one a line "
                            "(command 29)"),
         RunPreselBands});
    subcommands.push_back(
        {app.add_subcommand("reload",
                            "Reload every setting and correction table from the server's "
                            "database (command 20)"),
         RunReload});

    CLI::App* copy = app.add_subcommand(
        "copy-cal",
        "Copy the corrections of the band of SOURCE over the bands from that of FROM up to, "
        "not including, that of TO, re-indexed to their own frequencies (command 52)");
    auto args = std::make_shared<CopyArguments>();
    copy->add_option("SOURCE", args->source_text, "A frequency of the band to copy, in Hz")
        ->required()
        ->check(CheckHz);
    copy->add_option("FROM", args->from_text, "A frequency of the first band replaced, in Hz")
        ->required()
        ->check(CheckHz);
    copy->add_option("TO", args->to_text,
                     "A frequency of the band after the last one replaced, "
                     "in Hz")
        ->required()
        ->check(CheckHz);
    copy->add_option("--table", args->table, "Correction table: 0dB, 10dB, 20dB, 30dB or pre")
        ->capture_default_str()
        ->check(CLI::IsMember({"0dB", "10dB", "20dB", "30dB", "pre"}));
    subcommands.push_back(
        {copy, [args](CommandContext& context) { return RunCopyCal(context, *args); }});
}

}  // namespace zum::client
