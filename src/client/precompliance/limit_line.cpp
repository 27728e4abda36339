#include "client/precompliance/limit_line.h"

#include "client/sweep_records.h"

namespace zum::client::precompliance {

std::optional<LimitLine> ParseLimitLine(const std::string& text, std::string& problem) {
    auto table = LogFrequencyTable::Parse(text, problem);
    if (!table) return std::nullopt;
    LimitLine line;
    line.name = table->Property("name");
    line.detector_bit = DetectorBit(table->Property("detector"));
    line.unit = table->Property("unit");
    if (line.detector_bit < 0) {
        problem = "no detector (pk, qp, av, rms, rmsav): \"" + table->Property("detector") + "\"";
        return std::nullopt;
    }
    if (line.unit != "dBuV" && line.unit != "dBuV/m") {
        problem = "the unit must be dBuV or dBuV/m, not \"" + line.unit + "\"";
        return std::nullopt;
    }
    if (line.name.empty()) line.name = "limit";
    line.levels = std::move(*table);
    return line;
}

std::optional<LimitLine> LoadLimitLine(const std::string& path, std::string& problem) {
    const auto text = ReadTextFile(path, problem);
    if (!text) return std::nullopt;
    auto line = ParseLimitLine(*text, problem);
    if (!line) problem = path + ": " + problem;
    return line;
}

}  // namespace zum::client::precompliance
