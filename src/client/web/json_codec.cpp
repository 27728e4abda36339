#include "client/web/json_codec.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

#include "client/sweep_plan.h"
#include "client/sweep_records.h"
#include "client/sweep_spectrum.h"

namespace zum::client::web {
namespace {

using nlohmann::json;
using precompliance::CompleteScanRange;
using precompliance::kSetupAttenuationMaxDb;
using precompliance::kSetupAttenuationMinDb;
using precompliance::kSetupMeasTimeMaxMs;
using precompliance::kSetupPassesMax;
using precompliance::kSetupPeaksPerSubrangeMax;
using precompliance::ScanRange;
using precompliance::ScanSetup;

// Reads the keys of one object, remembering which were known; the first problem counts.
class Fields {
  public:
    Fields(const json& object, std::string where, std::string& problem)
        : object_(object), where_(std::move(where)), problem_(problem) {}

    const json* Get(const std::string& key) {
        known_.insert(key);
        const auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    bool Fail(const std::string& text) {
        if (problem_.empty()) problem_ = where_ + text;
        return false;
    }
    bool Frequency(const std::string& key, uint64_t& out, bool required) {
        const json* node = Get(key);
        if (node == nullptr || node->is_null()) return required ? Fail(key + " is missing") : true;
        std::optional<uint64_t> hz;
        if (node->is_string()) {
            hz = ParseFrequencyText(node->get<std::string>());
        } else if (node->is_number()) {
            const double number = node->get<double>();
            if (number >= 0 && number < 9e18) hz = static_cast<uint64_t>(std::llround(number));
        }
        if (!hz) return Fail(key + " is not a frequency");
        out = *hz;
        return true;
    }
    bool Integer(const std::string& key, int64_t& out, int64_t low, int64_t high) {
        const json* node = Get(key);
        if (node == nullptr || node->is_null()) return true;
        if (!node->is_number_integer() || node->get<int64_t>() < low || node->get<int64_t>() > high)
            return Fail(key + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high));
        out = node->get<int64_t>();
        return true;
    }
    bool Real(const std::string& key, double& out) {
        const json* node = Get(key);
        if (node == nullptr || node->is_null()) return true;
        if (!node->is_number()) return Fail(key + " must be a number");
        out = node->get<double>();
        return true;
    }
    bool Strings(const std::string& key, std::vector<std::string>& out) {
        const json* node = Get(key);
        if (node == nullptr || node->is_null()) return true;
        if (!node->is_array()) return Fail(key + " must be a list of texts");
        out.clear();
        for (const json& item : *node) {
            if (!item.is_string()) return Fail(key + " must be a list of texts");
            out.push_back(item.get<std::string>());
        }
        return true;
    }
    bool Detectors(const std::string& key, uint16_t& mask) {
        const json* node = Get(key);
        if (node == nullptr || node->is_null()) return true;
        std::vector<std::string> names;
        if (!Strings(key, names)) return false;
        uint16_t chosen = 0;
        for (const std::string& name : names) {
            const int bit = DetectorBit(name);
            if (bit < 0) return Fail(key + ": not a detector (pk, qp, av, rms, rmsav): " + name);
            chosen |= static_cast<uint16_t>(1u << bit);
        }
        if (chosen == 0) return Fail(key + " is empty");
        mask = chosen;
        return true;
    }
    bool NoOthers() {
        for (const auto& item : object_.items()) {
            if (!known_.count(item.key())) return Fail("unknown key " + item.key());
        }
        return true;
    }

  private:
    const json& object_;
    std::string where_;
    std::string& problem_;
    std::set<std::string> known_;
};

// The ids of `ids` as files of the folder's `kind`; false, with the problem, for one that
// is not plain or names no file.
bool ResolveIds(const DataFolder& folder, const char* kind, const char* what,
                const std::vector<std::string>& ids, std::vector<std::string>& paths,
                std::string& problem) {
    for (const std::string& id : ids) {
        if (!IsPlainId(id)) {
            problem = std::string(what) + " \"" + id + "\" is not a file name of the data folder";
            return false;
        }
        const auto path = folder.Resolve(kind, id);
        if (!path) {
            problem = std::string("unknown ") + what + " \"" + id + "\" (not in " +
                      (folder.Root() / kind).string() + ")";
            return false;
        }
        paths.push_back(path->string());
    }
    return true;
}

json DetectorArray(uint16_t mask) {
    json names = json::array();
    for (const std::string& name : DetectorNamesOf(mask)) names.push_back(name);
    return names;
}

json NumberOrNull(double value) {
    return std::isfinite(value) ? json(std::round(value * 100.0) / 100.0) : json(nullptr);
}

// The shortest form that reads back as `value`.
void AppendExact(std::string& out, double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

// `value` to 0.01, or null when it is not finite: written from its whole hundredths, which
// is several times cheaper than a formatted conversion (a trace carries thousands).
void AppendLevel(std::string& out, double value) {
    if (!std::isfinite(value) || std::fabs(value) > 1e15) {
        out += "null";
        return;
    }
    long long hundredths = std::llround(value * 100.0);
    if (hundredths < 0) {
        out += '-';
        hundredths = -hundredths;
    }
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, hundredths / 100).ptr;
    out.append(text, end);
    const auto fraction = static_cast<int>(hundredths % 100);
    out += '.';
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
}

}  // namespace

std::optional<ScanSetup> SetupFromJson(const json& object, const DataFolder& folder,
                                       std::string& problem) {
    problem.clear();
    if (!object.is_object()) {
        problem = "the setup must be a JSON object";
        return std::nullopt;
    }
    ScanSetup setup;
    Fields top(object, "", problem);
    if (const json* name = top.Get("name"); name != nullptr && !name->is_null()) {
        if (!name->is_string())
            top.Fail("name must be a text");
        else
            setup.name = name->get<std::string>();
    }
    std::vector<std::string> limit_ids;
    std::vector<std::string> transducer_ids;
    top.Strings("limits", limit_ids);
    top.Strings("transducers", transducer_ids);

    const json* ranges = top.Get("ranges");
    if (ranges == nullptr || !ranges->is_array() || ranges->empty()) {
        top.Fail("at least one range is needed");
    } else {
        for (size_t k = 0; k < ranges->size(); ++k) {
            const json& item = (*ranges)[k];
            if (!item.is_object()) {
                top.Fail("ranges must be objects");
                break;
            }
            Fields fields(item, "range " + std::to_string(k + 1) + ": ", problem);
            ScanRange range;
            int64_t meas_time_ms = range.meas_time_ms;
            int64_t attenuation_db = range.attenuation_db;
            int64_t passes = range.passes;
            fields.Frequency("start_hz", range.start_hz, true);
            fields.Frequency("stop_hz", range.stop_hz, true);
            fields.Detectors("detectors", range.detector_mask);
            fields.Integer("meas_time_ms", meas_time_ms, 1, kSetupMeasTimeMaxMs);
            fields.Integer("attenuation_db", attenuation_db, kSetupAttenuationMinDb,
                           kSetupAttenuationMaxDb);
            fields.Integer("passes", passes, 1, kSetupPassesMax);
            fields.NoOthers();
            const std::string wrong =
                CompleteScanRange(range, meas_time_ms, attenuation_db, passes);
            if (!wrong.empty()) fields.Fail(wrong);
            setup.ranges.push_back(range);
        }
    }

    if (const json* peaks = top.Get("peaks"); peaks != nullptr && !peaks->is_null()) {
        if (peaks->is_object()) {
            Fields fields(*peaks, "peaks: ", problem);
            uint64_t spacing_hz = 0;
            int64_t per_subrange = static_cast<int64_t>(setup.peaks.per_subrange);
            fields.Frequency("min_spacing_hz", spacing_hz, false);
            fields.Integer("per_subrange", per_subrange, 1, kSetupPeaksPerSubrangeMax);
            fields.Real("acceptance_db", setup.peaks.acceptance_db);
            if (const json* edges = fields.Get("subranges_hz");
                edges != nullptr && !edges->is_null()) {
                if (!edges->is_array()) fields.Fail("subranges_hz must be a list of frequencies");
                for (const json& edge : edges->is_array() ? *edges : json::array()) {
                    if (!edge.is_number() || edge.get<double>() < 0) {
                        fields.Fail("subranges_hz: not a frequency: " + edge.dump());
                        break;
                    }
                    setup.peaks.subrange_edges_hz.push_back(std::round(edge.get<double>()));
                }
            }
            fields.NoOthers();
            setup.peaks.min_spacing_hz = static_cast<double>(spacing_hz);
            setup.peaks.per_subrange = static_cast<size_t>(per_subrange);
        } else {
            top.Fail("peaks must be an object");
        }
    }
    if (const json* final_node = top.Get("final");
        final_node != nullptr && !final_node->is_null()) {
        if (final_node->is_object()) {
            Fields fields(*final_node, "final: ", problem);
            fields.Detectors("detectors", setup.final_detector_mask);
            if (const json* t = fields.Get("meas_time_ms"); t != nullptr && !t->is_null()) {
                int64_t meas_time_ms = 0;
                if (fields.Integer("meas_time_ms", meas_time_ms, 1, kSetupMeasTimeMaxMs))
                    setup.final_meas_time_ms = static_cast<uint16_t>(meas_time_ms);
            }
            fields.NoOthers();
        } else {
            top.Fail("final must be an object");
        }
    }
    top.NoOthers();
    if (!problem.empty()) return std::nullopt;
    if (!ResolveIds(folder, "limits", "limit", limit_ids, setup.limit_paths, problem) ||
        !ResolveIds(folder, "transducers", "transducer", transducer_ids, setup.transducer_paths,
                    problem))
        return std::nullopt;
    return setup;
}

json SetupToJson(const ScanSetup& setup) {
    json object;
    object["name"] = setup.name;
    object["limits"] = json::array();
    for (const std::string& path : setup.limit_paths)
        object["limits"].push_back(std::filesystem::path(path).filename().string());
    object["transducers"] = json::array();
    for (const std::string& path : setup.transducer_paths)
        object["transducers"].push_back(std::filesystem::path(path).filename().string());
    object["ranges"] = json::array();
    for (const ScanRange& range : setup.ranges) {
        object["ranges"].push_back({{"start_hz", range.start_hz},
                                    {"stop_hz", range.stop_hz},
                                    {"detectors", DetectorArray(range.detector_mask)},
                                    {"meas_time_ms", range.meas_time_ms},
                                    {"attenuation_db", range.attenuation_db},
                                    {"passes", range.passes}});
    }
    json edges = json::array();
    for (const double edge : setup.peaks.subrange_edges_hz) edges.push_back(edge);
    object["peaks"] = {{"min_spacing_hz", setup.peaks.min_spacing_hz},
                       {"per_subrange", setup.peaks.per_subrange},
                       {"acceptance_db", setup.peaks.acceptance_db},
                       {"subranges_hz", edges}};
    object["final"] = {{"detectors", DetectorArray(setup.final_detector_mask)},
                       {"meas_time_ms", setup.final_meas_time_ms ? json(*setup.final_meas_time_ms)
                                                                 : json(nullptr)}};
    return object;
}

std::string DumpJson(const json& value) {
    // Names from the data files may hold bytes that are not UTF-8: replaced, never thrown.
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json StateToJson(const ConsoleState& state) {
    json identity = nullptr;
    if (state.server.identity) {
        const IdentityView& id = *state.server.identity;
        identity = {{"driver", id.driver},
                    {"hardware_version", id.hardware_version},
                    {"serial_number", id.serial_number},
                    {"server_version", id.server_version}};
    }
    const ReceiverView& receiver = state.receiver;
    return {
        {"server",
         {{"address", state.server.address},
          {"reachable", state.server.reachable},
          {"error", state.server.error ? json(*state.server.error) : json(nullptr)},
          {"identity", identity}}},
        {"receiver",
         {{"attenuation_db",
           receiver.attenuation_db ? json(*receiver.attenuation_db) : json(nullptr)},
          {"auto_ranging", receiver.auto_ranging ? json(*receiver.auto_ranging) : json(nullptr)},
          {"over_range_count", receiver.over_range_count},
          {"fifo_full_count", receiver.fifo_full_count},
          {"automatic_attenuation_count", receiver.automatic_attenuation_count},
          {"generator",
           {{"on", receiver.generator.on},
            {"freq_hz", receiver.generator.freq_hz},
            {"level_dbuv", receiver.generator.level_dbuv},
            {"known", receiver.generator.known}}}}},
        {"scan",
         {{"state", state.scan.state},
          {"phase", state.scan.phase},
          {"progress", state.scan.progress},
          {"message", state.scan.message},
          {"setup_name", state.scan.setup_name}}},
        {"slot", state.slot_held ? "held" : "released"},
    };
}

json ErrorJson(std::string_view text, std::string_view kind) {
    return {{"error", text}, {"kind", kind}};
}

std::string ScanEventData(const precompliance::PreparedScan& scan) {
    json ranges = json::array();
    for (const ScanRange& range : scan.ranges) {
        ranges.push_back({{"start_hz", range.start_hz},
                          {"stop_hz", range.stop_hz},
                          {"detectors", DetectorArray(range.detector_mask)}});
    }
    json limits = json::array();
    for (const precompliance::LimitLine& limit : scan.limits) {
        json points = json::array();
        for (const precompliance::TablePoint& point : limit.levels.Points())
            points.push_back({point.freq_hz, point.value_db});
        limits.push_back(
            {{"name", limit.name},
             {"detector", std::string(kDetectorNames[static_cast<size_t>(limit.detector_bit)])},
             {"points", points}});
    }
    json edges = json::array();
    for (const double edge : scan.band_edges_hz) edges.push_back(edge);
    return json{{"name", scan.title},
                {"unit", scan.unit},
                {"ranges", ranges},
                {"limits", limits},
                {"band_edges_hz", edges}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string TraceEventData(size_t range, int pass, const precompliance::PrescanBins& bins) {
    std::string out;
    // About 10 characters a frequency and 7 a level.
    out.reserve(64 + bins.freqs_hz.size() * (11 + 7 * bins.detectors.size()));
    out += "{\"range\":" + std::to_string(range) + ",\"pass\":" + std::to_string(pass) +
           ",\"detectors\":[";
    for (size_t d = 0; d < bins.detectors.size(); ++d)
        out += (d ? ",\"" : "\"") + bins.detectors[d] + "\"";
    out += "],\"freqs_hz\":[";
    for (size_t i = 0; i < bins.freqs_hz.size(); ++i) {
        if (i) out += ',';
        AppendExact(out, bins.freqs_hz[i]);
    }
    out += "],\"levels\":[";
    for (size_t d = 0; d < bins.levels.size(); ++d) {
        out += d ? ",[" : "[";
        for (size_t i = 0; i < bins.levels[d].size(); ++i) {
            if (i) out += ',';
            AppendLevel(out, bins.levels[d][i]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

std::string PeaksEventData(const precompliance::PreparedScan& scan,
                           const std::vector<precompliance::LocatedPeak>& peaks) {
    json list = json::array();
    for (const precompliance::LocatedPeak& located : peaks) {
        const precompliance::Peak& peak = located.peak;
        const uint16_t mask = scan.ranges.at(located.range).detector_mask;
        const std::vector<std::string> names = DetectorNamesOf(mask);
        list.push_back({{"freq_hz", peak.freq_hz},
                        {"level_db", NumberOrNull(peak.level_db)},
                        {"limit_db", NumberOrNull(peak.limit_db)},
                        {"margin_db", NumberOrNull(peak.level_db - peak.limit_db)},
                        {"detector", names.empty() ? std::string("pk") : names.front()}});
    }
    return DumpJson(list);
}

std::string FinalEventData(const precompliance::FinalRow& row, uint16_t final_detector_mask) {
    json levels = json::object();
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        if (final_detector_mask & (1u << bit)) {
            levels[std::string(kDetectorNames[static_cast<size_t>(bit)])] =
                NumberOrNull(row.levels_db[static_cast<size_t>(bit)]);
        }
    }
    json checks = json::array();
    for (const precompliance::LimitCheck& check : row.checks) {
        checks.push_back(
            {{"limit", check.limit_name},
             {"detector", std::string(kDetectorNames[static_cast<size_t>(check.detector_bit)])},
             {"limit_db", NumberOrNull(check.limit_db)},
             {"level_db", NumberOrNull(check.level_db)},
             {"margin_db", NumberOrNull(check.margin_db)},
             {"pass", check.pass}});
    }
    return json{
        {"freq_hz", row.freq_hz}, {"levels", levels}, {"checks", checks}, {"pass", row.pass}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string DoneEventData(std::string_view state, std::optional<bool> passed,
                          std::string_view message) {
    return json{{"state", state},
                {"verdict", passed ? json(*passed ? "PASS" : "FAIL") : json(nullptr)},
                {"message", message}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ErrorEventData(std::string_view kind, std::string_view message) {
    return DumpJson(json{{"kind", kind}, {"message", message}});
}

}  // namespace zum::client::web
