#include "client/precompliance/log_frequency_table.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

#include "client/sweep_plan.h"

namespace zum::client::precompliance {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::optional<double> Decibels(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<LogFrequencyTable> LogFrequencyTable::Parse(std::string_view text,
                                                          std::string& problem) {
    LogFrequencyTable table({});
    bool heading_seen = false;
    size_t line_number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line =
            Trimmed(text.substr(0, end == std::string_view::npos ? text.size() : end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        if (line.empty()) continue;
        if (line.front() == '#') {
            const std::string_view body = Trimmed(line.substr(1));
            const size_t colon = body.find(':');
            if (colon != std::string_view::npos) {
                table.properties_[std::string(Trimmed(body.substr(0, colon)))] =
                    std::string(Trimmed(body.substr(colon + 1)));
            }
            continue;
        }
        const size_t comma = line.find(',');
        const auto freq_hz = comma == std::string_view::npos
                                 ? std::nullopt
                                 : ParseFrequencyText(Trimmed(line.substr(0, comma)));
        const auto value_db = comma == std::string_view::npos
                                  ? std::nullopt
                                  : Decibels(Trimmed(line.substr(comma + 1)));
        if (!freq_hz || !value_db) {
            if (!heading_seen && table.points_.empty()) {  // the column heading
                heading_seen = true;
                continue;
            }
            problem = "line " + std::to_string(line_number) + " is not a frequency and a value";
            return std::nullopt;
        }
        const double f = static_cast<double>(*freq_hz);
        if (f <= 0.0 || (!table.points_.empty() && f < table.points_.back().freq_hz)) {
            problem = "line " + std::to_string(line_number) +
                      ": frequencies must be positive and ascending";
            return std::nullopt;
        }
        table.points_.push_back({f, *value_db});
    }
    if (table.points_.size() < 2) {
        problem = "fewer than two points";
        return std::nullopt;
    }
    return table;
}

std::optional<double> LogFrequencyTable::At(double freq_hz) const {
    if (points_.size() < 2 || !(freq_hz >= LowHz() && freq_hz <= HighHz())) return std::nullopt;
    std::optional<double> at_point;  // the lowest value of the points at exactly freq_hz
    for (const TablePoint& p : points_) {
        if (p.freq_hz == freq_hz)
            at_point = at_point ? std::min(*at_point, p.value_db) : p.value_db;
    }
    if (at_point) return at_point;
    for (size_t i = 1; i < points_.size(); ++i) {
        const TablePoint& a = points_[i - 1];
        const TablePoint& b = points_[i];
        if (freq_hz > b.freq_hz) continue;
        const double t = (std::log10(freq_hz) - std::log10(a.freq_hz)) /
                         (std::log10(b.freq_hz) - std::log10(a.freq_hz));
        return a.value_db + t * (b.value_db - a.value_db);
    }
    return std::nullopt;
}

std::string LogFrequencyTable::Property(const std::string& key) const {
    const auto it = properties_.find(key);
    return it == properties_.end() ? std::string() : it->second;
}

std::optional<std::string> ReadTextFile(const std::string& path, std::string& problem) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace zum::client::precompliance
