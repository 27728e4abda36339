#include "client/precompliance/peak_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zum::client::precompliance {
namespace {

size_t SubrangeOf(double freq_hz, const std::vector<double>& edges_hz) {
    size_t k = 0;
    while (k < edges_hz.size() && freq_hz >= edges_hz[k]) ++k;
    return k;
}

}  // namespace

std::optional<double> LowestLimitAt(const std::vector<const LimitLine*>& limits, double freq_hz) {
    std::optional<double> lowest;
    for (const LimitLine* limit : limits) {
        const auto level = limit->levels.At(freq_hz);
        if (level && (!lowest || *level < *lowest)) lowest = level;
    }
    return lowest;
}

std::vector<Peak> FindPeaks(const std::vector<TracePoint>& trace,
                            const std::vector<const LimitLine*>& limits,
                            const PeakSearchSettings& settings) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Peak> candidates;
    for (size_t i = 0; i < trace.size(); ++i) {
        const double level = trace[i].level_db;
        if (!std::isfinite(level)) continue;
        // A local maximum: not below either neighbour (a flat top counts once, at its start).
        const bool left_ok = i == 0 || !(trace[i - 1].level_db >= level);
        const bool right_ok = i + 1 == trace.size() || !(trace[i + 1].level_db > level);
        if (!left_ok || !right_ok) continue;
        Peak peak{trace[i].freq_hz, level, nan};
        if (!limits.empty()) {
            const auto limit_db = LowestLimitAt(limits, trace[i].freq_hz);
            if (!limit_db) continue;  // outside the limit's range: nothing to compare with
            peak.limit_db = *limit_db;
            if (level < *limit_db - settings.acceptance_db) continue;
        }
        candidates.push_back(peak);
    }
    const auto rank = [](const Peak& p) {
        return std::isfinite(p.limit_db) ? p.level_db - p.limit_db : p.level_db;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Peak& a, const Peak& b) { return rank(a) > rank(b); });
    std::vector<Peak> chosen;
    std::vector<size_t> per_subrange(settings.subrange_edges_hz.size() + 1, 0);
    for (const Peak& candidate : candidates) {
        size_t& taken = per_subrange[SubrangeOf(candidate.freq_hz, settings.subrange_edges_hz)];
        if (taken >= settings.per_subrange) continue;
        const bool too_close = std::any_of(chosen.begin(), chosen.end(), [&](const Peak& p) {
            return std::fabs(p.freq_hz - candidate.freq_hz) < settings.min_spacing_hz;
        });
        if (too_close) continue;
        chosen.push_back(candidate);
        ++taken;
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const Peak& a, const Peak& b) { return a.freq_hz < b.freq_hz; });
    return chosen;
}

}  // namespace zum::client::precompliance
