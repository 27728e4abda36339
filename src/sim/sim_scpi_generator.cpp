#include "sim/sim_scpi_generator.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <span>
#include <vector>

namespace zum::sim {
namespace {

// The instrument's ranges: a setting outside them is refused, as the instrument refuses it.
constexpr double kMinFreqHz = 9.0e3;
constexpr double kMaxFreqHz = 6.0e9;
constexpr double kMinLevelDbm = -140.0;
constexpr double kMaxLevelDbm = 20.0;

// One node of a command header: its long form written with the short form in capitals
// ("FREQuency": FREQ or FREQUENCY), and whether it may be left out.
struct Node {
    std::string_view form;
    bool optional;
};

constexpr Node kOutputState[] = {{"OUTPut", false}, {"STATe", true}};
constexpr Node kFrequencyCw[] = {{"SOURce", true}, {"FREQuency", false}, {"CW", true}};
constexpr Node kFrequencyFixed[] = {{"SOURce", true}, {"FREQuency", false}, {"FIXed", false}};
constexpr Node kPowerAmplitude[] = {
    {"SOURce", true}, {"POWer", false}, {"LEVel", true}, {"IMMediate", true}, {"AMPLitude", true}};

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool MatchesNode(std::string_view mnemonic, const Node& node) {
    size_t short_length = 0;
    while (short_length < node.form.size() &&
           std::isupper(static_cast<unsigned char>(node.form[short_length]))) {
        ++short_length;
    }
    return EqualNoCase(mnemonic, node.form) ||
           EqualNoCase(mnemonic, node.form.substr(0, short_length));
}

bool MatchesHeader(std::span<const std::string_view> mnemonics, std::span<const Node> nodes) {
    if (mnemonics.empty()) {
        for (const Node& node : nodes) {
            if (!node.optional) return false;
        }
        return true;
    }
    if (nodes.empty()) return false;
    if (MatchesNode(mnemonics[0], nodes[0]) &&
        MatchesHeader(mnemonics.subspan(1), nodes.subspan(1))) {
        return true;
    }
    return nodes[0].optional && MatchesHeader(mnemonics, nodes.subspan(1));
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// A decimal number followed by an optional unit suffix; false when there is no number.
bool ParseNumber(std::string_view text, double& value, std::string_view& unit) {
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || !std::isfinite(value)) return false;
    unit = Trim(text.substr(static_cast<size_t>(end - text.data())));
    return true;
}

bool ParseBoolean(std::string_view text, bool& value) {
    text = Trim(text);
    if (EqualNoCase(text, "ON") || text == "1") {
        value = true;
    } else if (EqualNoCase(text, "OFF") || text == "0") {
        value = false;
    } else {
        return false;
    }
    return true;
}

bool FrequencyUnitScale(std::string_view unit, double& scale) {
    if (unit.empty() || EqualNoCase(unit, "HZ")) {
        scale = 1.0;
    } else if (EqualNoCase(unit, "KHZ")) {
        scale = 1.0e3;
    } else if (EqualNoCase(unit, "MHZ")) {
        scale = 1.0e6;
    } else if (EqualNoCase(unit, "GHZ")) {
        scale = 1.0e9;
    } else {
        return false;
    }
    return true;
}

}  // namespace

bool SimScpiGenerator::Execute(std::string_view line) {
    bool set = false;
    while (!line.empty()) {
        const size_t separator = line.find(';');
        set = ExecuteCommand(Trim(line.substr(0, separator))) || set;
        if (separator == std::string_view::npos) break;
        line.remove_prefix(separator + 1);
    }
    return set;
}

bool SimScpiGenerator::ExecuteCommand(std::string_view command) {
    if (command.empty()) return false;
    const size_t blank = command.find_first_of(" \t");
    std::string_view header = command.substr(0, blank);
    const std::string_view argument =
        blank == std::string_view::npos ? std::string_view() : Trim(command.substr(blank));

    if (header.back() == '?') return false;  // a query: nothing to set, nobody reads back
    if (header.front() == '*') {
        if (EqualNoCase(header, "*RST") && argument.empty()) {
            output_ = SimGeneratorOutput{};
            return true;
        }
        if (EqualNoCase(header, "*CLS") && argument.empty()) {
            errors_ = 0;
            return false;
        }
        ++errors_;
        return false;
    }

    if (header.front() == ':') header.remove_prefix(1);
    std::vector<std::string_view> mnemonics;
    while (!header.empty()) {
        const size_t colon = header.find(':');
        mnemonics.push_back(header.substr(0, colon));
        if (colon == std::string_view::npos) break;
        header.remove_prefix(colon + 1);
    }

    if (MatchesHeader(mnemonics, kOutputState)) {
        bool on = false;
        if (ParseBoolean(argument, on)) {
            output_.on = on;
            return true;
        }
    } else if (MatchesHeader(mnemonics, kFrequencyCw) ||
               MatchesHeader(mnemonics, kFrequencyFixed)) {
        double value = 0.0;
        double scale = 1.0;
        std::string_view unit;
        if (ParseNumber(argument, value, unit) && FrequencyUnitScale(unit, scale) &&
            value * scale >= kMinFreqHz && value * scale <= kMaxFreqHz) {
            output_.freq_hz = value * scale;
            return true;
        }
    } else if (MatchesHeader(mnemonics, kPowerAmplitude)) {
        double value = 0.0;
        std::string_view unit;
        if (ParseNumber(argument, value, unit) && (unit.empty() || EqualNoCase(unit, "DBM")) &&
            value >= kMinLevelDbm && value <= kMaxLevelDbm) {
            output_.level_dbm = value;
            return true;
        }
    }
    ++errors_;
    return false;
}

}  // namespace zum::sim
