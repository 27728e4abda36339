// The outcome of a precompliance scan and its renderings: the final table (frequency, the
// levels of each detector, each limit, its margin and verdict), the overall verdict, and the
// report as CSV (units in the heading, settings as leading comment lines), JSON, an SVG plot
// (prescan traces, limit lines, peak markers, band edges, settings box) and one
// self-contained HTML page (the plot inline, the table, the settings, the verdict).
//
// A level passes a limit when it does not exceed it (margin = level - limit <= 0); a limit
// whose detector has no final reading at the peak (its record was lost) fails, so that a
// missing measurement never reads as a pass. Pure; used by zumctl's scan and the tests.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "client/precompliance/limit_line.h"
#include "client/svg_plot.h"
#include "client/sweep_records.h"

namespace zum::client::precompliance {

struct LimitCheck {
    std::string limit_name;
    int detector_bit = 0;
    double limit_db = 0.0;
    double level_db = 0.0;
    double margin_db = 0.0;  // level - limit; NaN without a reading
    bool pass = true;
};

struct FinalRow {
    double freq_hz = 0.0;
    std::array<double, kDetectorCount> levels_db{};  // NaN where not measured
    std::vector<LimitCheck> checks;                  // one per limit that applies here
    bool pass = true;
};

// The row at `freq_hz` with its `levels_db` judged against every limit that reaches it.
FinalRow JudgeFinal(double freq_hz, const std::array<double, kDetectorCount>& levels_db,
                    const std::vector<LimitLine>& limits);

struct ScanReport {
    std::string title;
    std::string unit;                         // "dBuV" or "dBuV/m"
    std::vector<std::string> settings_lines;  // "RBW ...", "detectors ...", date, transducers
    std::vector<SpectrumTrace> prescan;       // in the unit, transducers applied
    std::vector<LimitLine> limits;
    std::vector<double> band_edges_hz;
    std::vector<FinalRow> finals;
    bool Passed() const;
};

std::string ReportCsv(const ScanReport& report);
std::string ReportJson(const ScanReport& report);
std::string ReportSvg(const ScanReport& report);
std::string ReportHtml(const ScanReport& report);

}  // namespace zum::client::precompliance
