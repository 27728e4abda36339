#include "client/precompliance/scan_setup.h"

#include <toml++/toml.h>

#include <filesystem>
#include <set>

#include "client/precompliance/log_frequency_table.h"
#include "client/sweep_plan.h"
#include "client/sweep_records.h"

namespace zum::client::precompliance {
namespace {

// Reads the keys of one table, remembering which were known.
class Keys {
  public:
    Keys(const toml::table& table, std::string where, std::string& problem)
        : table_(table), where_(std::move(where)), problem_(problem) {}

    const toml::node* Get(const std::string& key) {
        known_.insert(key);
        return table_.get(key);
    }
    bool Fail(const std::string& text) {
        if (problem_.empty()) problem_ = where_ + text;
        return false;
    }
    bool Frequency(const std::string& key, uint64_t& out, bool required) {
        const toml::node* node = Get(key);
        if (node == nullptr) return required ? Fail(key + " is missing") : true;
        std::optional<uint64_t> hz;
        if (const auto text = node->value<std::string>())
            hz = ParseFrequencyText(*text);
        else if (const auto number = node->value<double>();
                 number && *number >= 0 && *number < 9e18)
            hz = static_cast<uint64_t>(std::llround(*number));
        if (!hz) return Fail(key + " is not a frequency");
        out = *hz;
        return true;
    }
    bool Integer(const std::string& key, int64_t& out, int64_t low, int64_t high) {
        const toml::node* node = Get(key);
        if (node == nullptr) return true;
        const auto value = node->value<int64_t>();
        if (!value || *value < low || *value > high)
            return Fail(key + " must be a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high));
        out = *value;
        return true;
    }
    bool Real(const std::string& key, double& out) {
        const toml::node* node = Get(key);
        if (node == nullptr) return true;
        const auto value = node->value<double>();
        if (!value) return Fail(key + " must be a number");
        out = *value;
        return true;
    }
    bool Strings(const std::string& key, std::vector<std::string>& out) {
        const toml::node* node = Get(key);
        if (node == nullptr) return true;
        const toml::array* array = node->as_array();
        if (array == nullptr) return Fail(key + " must be a list of texts");
        out.clear();
        for (const toml::node& item : *array) {
            const auto text = item.value<std::string>();
            if (!text) return Fail(key + " must be a list of texts");
            out.push_back(*text);
        }
        return true;
    }
    bool Detectors(const std::string& key, uint16_t& mask) {
        std::vector<std::string> names;
        if (Get(key) == nullptr) return true;
        if (!Strings(key, names)) return false;
        mask = 0;
        for (const std::string& name : names) {
            const int bit = DetectorBit(name);
            if (bit < 0) return Fail(key + ": not a detector (pk, qp, av, rms, rmsav): " + name);
            mask |= static_cast<uint16_t>(1u << bit);
        }
        if (mask == 0) return Fail(key + " is empty");
        return true;
    }
    // Every key of the table was read.
    bool NoOthers() {
        for (const auto& [key, node] : table_) {
            if (!known_.count(std::string(key.str())))
                return Fail("unknown key " + std::string(key.str()));
        }
        return true;
    }

  private:
    const toml::table& table_;
    std::string where_;
    std::string& problem_;
    std::set<std::string> known_;
};

}  // namespace

std::optional<ScanSetup> ParseScanSetup(const std::string& text, const std::string& base_dir,
                                        std::string& problem) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        problem = std::string("not TOML: ") + std::string(e.description());
        return std::nullopt;
    }
    ScanSetup setup;
    problem.clear();
    Keys top(root, "", problem);
    if (const toml::node* name = top.Get("name")) setup.name = name->value_or(std::string());
    top.Strings("limits", setup.limit_paths);
    top.Strings("transducers", setup.transducer_paths);
    for (std::string& path : setup.limit_paths)
        path = (std::filesystem::path(base_dir) / path).string();
    for (std::string& path : setup.transducer_paths)
        path = (std::filesystem::path(base_dir) / path).string();

    const toml::node* ranges = top.Get("range");
    const toml::array* range_array = ranges != nullptr ? ranges->as_array() : nullptr;
    if (range_array == nullptr || range_array->empty())
        top.Fail("at least one [[range]] is needed");
    if (range_array != nullptr) {
        for (size_t k = 0; k < range_array->size(); ++k) {
            const toml::table* table = range_array->get(k)->as_table();
            if (table == nullptr) {
                top.Fail("[[range]] must be tables");
                break;
            }
            Keys keys(*table, "range " + std::to_string(k + 1) + ": ", problem);
            ScanRange range;
            int64_t meas_time_ms = range.meas_time_ms;
            int64_t attenuation_db = range.attenuation_db;
            int64_t passes = range.passes;
            keys.Frequency("start", range.start_hz, true);
            keys.Frequency("stop", range.stop_hz, true);
            keys.Detectors("detectors", range.detector_mask);
            keys.Integer("meas_time_ms", meas_time_ms, 1, kSetupMeasTimeMaxMs);
            keys.Integer("attenuation_db", attenuation_db, kSetupAttenuationMinDb,
                         kSetupAttenuationMaxDb);
            keys.Integer("passes", passes, 1, kSetupPassesMax);
            keys.NoOthers();
            const std::string wrong =
                CompleteScanRange(range, meas_time_ms, attenuation_db, passes);
            if (!wrong.empty()) keys.Fail(wrong);
            setup.ranges.push_back(range);
        }
    }

    if (const toml::node* peaks_node = top.Get("peaks")) {
        if (const toml::table* peaks = peaks_node->as_table()) {
            Keys keys(*peaks, "peaks: ", problem);
            uint64_t spacing_hz = 0;
            int64_t per_subrange = static_cast<int64_t>(setup.peaks.per_subrange);
            std::vector<std::string> edges;
            keys.Frequency("min_spacing", spacing_hz, false);
            keys.Integer("per_subrange", per_subrange, 1, kSetupPeaksPerSubrangeMax);
            keys.Real("acceptance_db", setup.peaks.acceptance_db);
            keys.Strings("subranges", edges);
            keys.NoOthers();
            setup.peaks.min_spacing_hz = static_cast<double>(spacing_hz);
            setup.peaks.per_subrange = static_cast<size_t>(per_subrange);
            for (const std::string& edge : edges) {
                const auto hz = ParseFrequencyText(edge);
                if (!hz)
                    keys.Fail("subranges: not a frequency: " + edge);
                else
                    setup.peaks.subrange_edges_hz.push_back(static_cast<double>(*hz));
            }
        } else {
            top.Fail("[peaks] must be a table");
        }
    }
    if (const toml::node* final_node = top.Get("final")) {
        if (const toml::table* final_table = final_node->as_table()) {
            Keys keys(*final_table, "final: ", problem);
            keys.Detectors("detectors", setup.final_detector_mask);
            if (keys.Get("meas_time_ms") != nullptr) {
                int64_t meas_time_ms = 0;
                keys.Integer("meas_time_ms", meas_time_ms, 1, kSetupMeasTimeMaxMs);
                setup.final_meas_time_ms = static_cast<uint16_t>(meas_time_ms);
            }
            keys.NoOthers();
        } else {
            top.Fail("[final] must be a table");
        }
    }
    top.NoOthers();
    if (!problem.empty()) return std::nullopt;
    return setup;
}

std::string CompleteScanRange(ScanRange& range, int64_t meas_time_ms, int64_t attenuation_db,
                              int64_t passes) {
    range.meas_time_ms = static_cast<uint16_t>(meas_time_ms);
    range.attenuation_db = static_cast<int32_t>(attenuation_db);
    range.passes = static_cast<int>(passes);
    if (attenuation_db % 10 != 0) return "attenuation_db must be -10, 0, 10, 20 or 30";
    if (range.stop_hz < range.start_hz) return "stop lies below start";
    return {};
}

std::optional<ScanSetup> LoadScanSetup(const std::string& path, std::string& problem) {
    const auto text = ReadTextFile(path, problem);
    if (!text) return std::nullopt;
    auto setup = ParseScanSetup(*text, std::filesystem::path(path).parent_path().string(), problem);
    if (!setup) problem = path + ": " + problem;
    return setup;
}

}  // namespace zum::client::precompliance
