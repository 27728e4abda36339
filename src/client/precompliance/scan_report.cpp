#include "client/precompliance/scan_report.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zum::client::precompliance {
namespace {

std::string Fixed(double value, int decimals = 2) {
    if (!std::isfinite(value)) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Json(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonNumber(double value) {
    return std::isfinite(value) ? Fixed(value) : "null";
}

// The detectors measured in any final row, in the order of their bits.
std::vector<int> MeasuredDetectors(const ScanReport& report) {
    std::vector<int> bits;
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        for (const FinalRow& row : report.finals) {
            if (std::isfinite(row.levels_db[static_cast<size_t>(bit)])) {
                bits.push_back(bit);
                break;
            }
        }
    }
    return bits;
}

const LimitCheck* CheckOf(const FinalRow& row, const LimitLine& limit) {
    for (const LimitCheck& check : row.checks) {
        if (check.limit_name == limit.name && check.detector_bit == limit.detector_bit)
            return &check;
    }
    return nullptr;
}

std::string DetectorName(int bit) {
    return std::string(kDetectorNames[static_cast<size_t>(bit)]);
}

// "dBµV/m" for the plot and the page.
std::string Shown(const std::string& unit) {
    std::string out = unit;
    if (out.rfind("dBuV", 0) == 0) out.replace(0, 4, "dBµV");
    return out;
}

}  // namespace

FinalRow JudgeFinal(double freq_hz, const std::array<double, kDetectorCount>& levels_db,
                    const std::vector<LimitLine>& limits) {
    FinalRow row;
    row.freq_hz = freq_hz;
    row.levels_db = levels_db;
    for (const LimitLine& limit : limits) {
        const double level = levels_db[static_cast<size_t>(limit.detector_bit)];
        const auto limit_db = limit.levels.At(freq_hz);
        if (!limit_db) continue;
        // Without a reading (NaN) the comparison is false: the check fails.
        LimitCheck check{limit.name, limit.detector_bit, *limit_db,
                         level,      level - *limit_db,  level <= *limit_db};
        row.pass = row.pass && check.pass;
        row.checks.push_back(check);
    }
    return row;
}

bool ScanReport::Passed() const {
    for (const FinalRow& row : finals) {
        if (!row.pass) return false;
    }
    return true;
}

std::string ReportCsv(const ScanReport& report) {
    std::string out = "# " + report.title + "\n";
    for (const std::string& line : report.settings_lines) out += "# " + line + "\n";
    out += std::string("# verdict: ") + (report.Passed() ? "PASS" : "FAIL") + "\n";
    const std::vector<int> bits = MeasuredDetectors(report);
    out += "freq_hz";
    for (const int bit : bits) out += "," + DetectorName(bit) + "_" + report.unit;
    for (const LimitLine& limit : report.limits) {
        const std::string d = DetectorName(limit.detector_bit);
        out += "," + d + "_limit_" + limit.unit + "," + d + "_margin_dB";
    }
    out += ",verdict\n";
    for (const FinalRow& row : report.finals) {
        out += Fixed(row.freq_hz, 0);
        for (const int bit : bits) out += "," + Fixed(row.levels_db[static_cast<size_t>(bit)]);
        for (const LimitLine& limit : report.limits) {
            const LimitCheck* check = CheckOf(row, limit);
            out += "," + (check ? Fixed(check->limit_db) : std::string()) + "," +
                   (check ? Fixed(check->margin_db) : std::string());
        }
        out += row.pass ? ",pass\n" : ",FAIL\n";
    }
    return out;
}

std::string ReportJson(const ScanReport& report) {
    std::string out = "{\"title\": " + Json(report.title) + ", \"unit\": " + Json(report.unit) +
                      ", \"verdict\": " + (report.Passed() ? "\"PASS\"" : "\"FAIL\"") +
                      ", \"settings\": [";
    for (size_t k = 0; k < report.settings_lines.size(); ++k)
        out += (k ? ", " : "") + Json(report.settings_lines[k]);
    out += "], \"limits\": [";
    for (size_t k = 0; k < report.limits.size(); ++k) {
        const LimitLine& limit = report.limits[k];
        out += std::string(k ? ", " : "") + "{\"name\": " + Json(limit.name) +
               ", \"detector\": " + Json(DetectorName(limit.detector_bit)) +
               ", \"unit\": " + Json(limit.unit) + "}";
    }
    out += "], \"finals\": [";
    const std::vector<int> bits = MeasuredDetectors(report);
    for (size_t k = 0; k < report.finals.size(); ++k) {
        const FinalRow& row = report.finals[k];
        out += std::string(k ? ", " : "") + "{\"freq_hz\": " + Fixed(row.freq_hz, 0);
        for (const int bit : bits)
            out += ", \"" + DetectorName(bit) +
                   "\": " + JsonNumber(row.levels_db[static_cast<size_t>(bit)]);
        out += ", \"checks\": [";
        for (size_t c = 0; c < row.checks.size(); ++c) {
            const LimitCheck& check = row.checks[c];
            out += std::string(c ? ", " : "") + "{\"limit\": " + Json(check.limit_name) +
                   ", \"detector\": " + Json(DetectorName(check.detector_bit)) +
                   ", \"limit_db\": " + JsonNumber(check.limit_db) +
                   ", \"margin_db\": " + JsonNumber(check.margin_db) +
                   ", \"pass\": " + (check.pass ? "true" : "false") + "}";
        }
        out += std::string("], \"pass\": ") + (row.pass ? "true" : "false") + "}";
    }
    return out + "]}\n";
}

std::string ReportSvg(const ScanReport& report) {
    PlotExtras extras;
    extras.level_unit = Shown(report.unit);
    extras.pad_axes = true;
    extras.band_edges_hz = report.band_edges_hz;
    extras.settings_lines = report.settings_lines;
    for (const LimitLine& limit : report.limits) {
        SpectrumTrace line{limit.name, {}};
        for (const TablePoint& p : limit.levels.Points())
            line.points.push_back({p.freq_hz, p.value_db});
        extras.limit_lines.push_back(std::move(line));
    }
    for (size_t k = 0; k < report.finals.size(); ++k) {
        const FinalRow& row = report.finals[k];
        double level = -std::numeric_limits<double>::infinity();
        for (const double l : row.levels_db) {
            if (std::isfinite(l)) level = std::max(level, l);
        }
        extras.markers.push_back({row.freq_hz, level, std::to_string(k + 1)});
    }
    return RenderSpectrumSvg(report.prescan, report.title, extras);
}

std::string ReportHtml(const ScanReport& report) {
    const bool passed = report.Passed();
    std::string svg = ReportSvg(report);
    svg.erase(0, svg.find("<svg"));  // inline: without the XML declaration
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        XmlEscaped(report.title) +
        "</title>\n<style>\nbody{font-family:sans-serif;margin:2em;}\n"
        "table{border-collapse:collapse;}td,th{border:1px solid #999;padding:2px 8px;"
        "text-align:right;}\n.pass{color:#1a7f37;}.fail{color:#c62828;font-weight:bold;}\n"
        ".verdict{font-size:1.6em;}\n</style>\n</head>\n<body>\n<h1>" +
        XmlEscaped(report.title) + "</h1>\n<p id=\"verdict\" class=\"verdict " +
        (passed ? "pass\">PASS" : "fail\">FAIL") + "</p>\n" + svg + "<h2>Final measurement</h2>\n";
    const std::vector<int> bits = MeasuredDetectors(report);
    out += "<table id=\"final\">\n<tr><th>#</th><th>frequency (MHz)</th>";
    for (const int bit : bits)
        out += "<th>" + DetectorName(bit) + " (" + XmlEscaped(Shown(report.unit)) + ")</th>";
    for (const LimitLine& limit : report.limits) {
        const std::string d = DetectorName(limit.detector_bit);
        out += "<th>" + d + " limit (" + XmlEscaped(Shown(limit.unit)) + ")</th><th>" + d +
               " margin (dB)</th>";
    }
    out += "<th>verdict</th></tr>\n";
    for (size_t k = 0; k < report.finals.size(); ++k) {
        const FinalRow& row = report.finals[k];
        out += "<tr><td>" + std::to_string(k + 1) + "</td><td>" + Fixed(row.freq_hz / 1e6, 4) +
               "</td>";
        for (const int bit : bits)
            out += "<td>" + Fixed(row.levels_db[static_cast<size_t>(bit)]) + "</td>";
        for (const LimitLine& limit : report.limits) {
            const LimitCheck* check = CheckOf(row, limit);
            out += "<td>" + (check ? Fixed(check->limit_db) : std::string()) + "</td><td" +
                   (check && !check->pass ? " class=\"fail\"" : "") + ">" +
                   (check ? Fixed(check->margin_db) : std::string()) + "</td>";
        }
        out += std::string("<td class=\"") + (row.pass ? "pass\">pass" : "fail\">FAIL") +
               "</td></tr>\n";
    }
    out += "</table>\n";
    if (report.finals.empty())
        out += "<p>No emission came within the acceptance offset of the limits.</p>\n";
    out += "<h2>Settings</h2>\n<ul>\n";
    for (const std::string& line : report.settings_lines)
        out += "<li>" + XmlEscaped(line) + "</li>\n";
    out += "</ul>\n</body>\n</html>\n";
    return out;
}

}  // namespace zum::client::precompliance
