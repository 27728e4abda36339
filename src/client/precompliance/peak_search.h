// The peak list of a prescan: which frequencies the final measurement visits.
//
// A candidate is a local maximum of the prescan trace (level in the limit's unit, transducer
// factors applied) that comes within `acceptance_db` of the limit, or above it; with several
// limit lines (quasi-peak and average) the lowest at the frequency counts, since a peak
// reading is never below what the other detectors read. Candidates
// are ranked by their margin to the limit (level - limit, the closest first), and taken
// greedily: never two within `min_spacing_hz` of each other, at most `per_subrange` in each
// subrange (the ranges between consecutive `subrange_edges_hz`; one subrange without edges).
// Where no limit applies the level itself ranks. Pure; used by zumctl's scan and the tests.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "client/precompliance/limit_line.h"

namespace zum::client::precompliance {

struct TracePoint {
    double freq_hz = 0.0;
    double level_db = 0.0;
};

struct PeakSearchSettings {
    double min_spacing_hz = 0.0;
    size_t per_subrange = 10;
    double acceptance_db = 6.0;
    std::vector<double> subrange_edges_hz;  // ascending
};

struct Peak {
    double freq_hz = 0.0;
    double level_db = 0.0;
    double limit_db = 0.0;  // NaN where the limit does not reach
};

// The lowest of `limits` at `freq_hz`; nothing where none reaches.
std::optional<double> LowestLimitAt(const std::vector<const LimitLine*>& limits, double freq_hz);

// The peaks of `trace` (ascending frequency) against `limits` (none: no acceptance test), in
// ascending frequency. With limits, a maximum where none of them reaches is not a candidate.
std::vector<Peak> FindPeaks(const std::vector<TracePoint>& trace,
                            const std::vector<const LimitLine*>& limits,
                            const PeakSearchSettings& settings);

}  // namespace zum::client::precompliance
