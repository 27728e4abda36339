// An emission limit as a data file (data/limits/*.csv): the level a detector's reading must
// not exceed, over frequency, interpolated on log frequency. Its properties name it, say
// which detector it applies to (qp, av, pk ...) and its unit (dBuV or dBuV/m), e.g.
//   # name: EN 55032 class B conducted, quasi-peak
//   # detector: qp
//   # unit: dBuV
//   freq_hz,level_db
//   150k,66
//   500k,56
//   5M,56
//   5M,60
//   30M,60
// Used by the scan's peak search and final table; users add their own files.
#pragma once

#include <optional>
#include <string>

#include "client/precompliance/log_frequency_table.h"

namespace zum::client::precompliance {

struct LimitLine {
    std::string name;
    int detector_bit = 0;  // of the detector mask: 0 pk, 1 qp, 2 av, 3 rms, 4 rmsav
    std::string unit;      // "dBuV" or "dBuV/m"
    LogFrequencyTable levels{{}};
};

// The limit line of `text`; nothing, with `problem` set, without a known detector or unit.
std::optional<LimitLine> ParseLimitLine(const std::string& text, std::string& problem);
// The same, read from `path` (the problem names the file).
std::optional<LimitLine> LoadLimitLine(const std::string& path, std::string& problem);

}  // namespace zum::client::precompliance
