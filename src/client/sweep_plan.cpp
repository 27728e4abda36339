#include "client/sweep_plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "client/sweep_records.h"

namespace zum::client {
namespace {

constexpr uint64_t kMaxFrequencyHz = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::string HzText(uint64_t freq_hz) {
    return std::to_string(freq_hz) + " Hz";
}

}  // namespace

uint64_t MeasuredCentreHz(uint64_t entry_hz) {
    if (entry_hz < kVhfFirstRowHz) return entry_hz;
    if (entry_hz >= kVhfLastRowHz) return kVhfLastRowHz;
    const uint64_t offset_hz = entry_hz - kVhfFirstRowHz;
    // Half a row or more above a row goes to the next one: the tie goes to the upper row.
    const uint64_t rows = (offset_hz + kVhfRowSpacingHz / 2) / kVhfRowSpacingHz;
    return kVhfFirstRowHz + rows * kVhfRowSpacingHz;
}

std::string CoverageText() {
    return "9 kHz to 302.5 MHz";
}

uint16_t LongestForEntries(std::span<const uint64_t> entries_hz,
                           const uint16_t (&per_configuration)[3]) {
    uint16_t longest = 0;
    for (const uint64_t entry_hz : entries_hz)
        longest = std::max(longest, per_configuration[ConfigurationOf(entry_hz)]);
    return longest;
}

std::optional<PlacedEntries> PlaceEntries(std::span<const uint64_t> entries_hz,
                                          std::string& problem) {
    PlacedEntries placed;
    std::set<uint64_t> seen;
    for (const uint64_t entry_hz : entries_hz) {
        if (!Covered(entry_hz)) {
            problem =
                HzText(entry_hz) + " lies outside the receiver's coverage (" + CoverageText() + ")";
            return std::nullopt;
        }
        const uint64_t centre_hz = MeasuredCentreHz(entry_hz);
        if (centre_hz != entry_hz) {
            placed.notes.push_back(HzText(entry_hz) + " is measured at the frequency-plan row " +
                                   HzText(centre_hz));
        }
        if (!seen.insert(centre_hz).second) {
            placed.notes.push_back(HzText(entry_hz) + " left out: " + HzText(centre_hz) +
                                   " is measured already");
            continue;
        }
        placed.freqs_hz.push_back(centre_hz);
    }
    return placed;
}

std::optional<std::vector<uint64_t>> PlanSweepEntries(uint64_t start_hz, uint64_t stop_hz,
                                                      std::optional<uint64_t> step_hz,
                                                      size_t max_entries) {
    if (stop_hz < start_hz) return std::nullopt;
    std::vector<uint64_t> entries;
    if (step_hz) {
        if (*step_hz == 0) return std::nullopt;
        if ((stop_hz - start_hz) / *step_hz >= max_entries) return std::nullopt;
        for (uint64_t freq_hz = start_hz; freq_hz <= stop_hz; freq_hz += *step_hz) {
            entries.push_back(freq_hz);
            if (stop_hz - freq_hz < *step_hz) break;  // no wrap past the largest value
        }
        return entries;
    }
    // An entry of N levels d apart covers N * d centred on its frequency; the next begins
    // where it ends.
    double low_hz = static_cast<double>(start_hz);
    while (low_hz <= static_cast<double>(stop_hz)) {
        if (ConfigurationOf(static_cast<uint64_t>(low_hz)) == 2) {
            // Entries on the rows, one every 5 MHz, the first one the row whose 5 MHz cell
            // holds the start. Each covers 211 x 24 kHz = 5.064 MHz, so neighbours overlap
            // by a few bins and leave no gap.
            uint64_t row_hz = MeasuredCentreHz(static_cast<uint64_t>(low_hz));
            for (; row_hz - kVhfRowSpacingHz / 2 <= stop_hz && row_hz <= kVhfLastRowHz;
                 row_hz += kVhfRowSpacingHz) {
                if (entries.size() == max_entries) return std::nullopt;
                entries.push_back(row_hz);
            }
            return entries;
        }
        const BinLayout* layout = &LayoutOf(static_cast<uint64_t>(low_hz));
        double centre_hz = low_hz + layout->SpanHz() / 2.0;
        const BinLayout* at_centre = &LayoutOf(static_cast<uint64_t>(std::llround(centre_hz)));
        if (at_centre != layout) {  // crosses into the next configuration: its own spacing
            layout = at_centre;
            centre_hz = low_hz + layout->SpanHz() / 2.0;
            layout = &LayoutOf(static_cast<uint64_t>(std::llround(centre_hz)));
        }
        if (entries.size() == max_entries) return std::nullopt;
        entries.push_back(static_cast<uint64_t>(std::llround(centre_hz)));
        low_hz = centre_hz + layout->SpanHz() / 2.0;
    }
    return entries;
}

std::optional<uint64_t> ParseFrequencyText(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data() + 2, end, value, 16);
        if (ec != std::errc() || ptr != end || value > kMaxFrequencyHz) return std::nullopt;
        return value;
    }
    double multiplier = 1.0;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                multiplier = 1e3;
                break;
            case 'M':
                multiplier = 1e6;
                break;
            case 'G':
                multiplier = 1e9;
                break;
            default:
                break;
        }
        if (multiplier != 1.0) text.remove_suffix(1);
    }
    // Only digits, one point and an exponent: no sign, no "inf" or "nan".
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return std::nullopt;
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    const double hz = value * multiplier;
    if (!std::isfinite(hz) || hz < 0.0 || hz > 9.0e18) return std::nullopt;
    return static_cast<uint64_t>(std::llround(hz));
}

}  // namespace zum::client
