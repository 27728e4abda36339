#include "client/sweep_spectrum.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

namespace zum::client {
namespace {

// The shortest text that reads back as `value`; frequencies without an exponent.
template <typename T>
std::string ShortestText(T value, std::chars_format format = std::chars_format::general) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, format);
    return std::string(text, result.ptr);
}

std::vector<int> BitsOf(uint16_t detector_mask) {
    std::vector<int> bits;
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        if (detector_mask & (1u << bit)) bits.push_back(bit);
    }
    return bits;
}

}  // namespace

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
            // From 30 MHz on the receiver tunes to the frequency-plan row nearest the entry,
            // so an entry between rows would be measured at the row and labelled at the
            // entry: entries go on the rows, one every 5 MHz, the first one the row whose
            // 5 MHz cell holds the start. Each covers 211 x 24 kHz = 5.064 MHz, so
            // neighbours overlap by a few bins and leave no gap.
            const double cell_hz = static_cast<double>(kVhfRowSpacingHz);
            const double first_row_hz = static_cast<double>(kVhfFirstRowHz);
            double row_hz = first_row_hz + std::floor((low_hz - first_row_hz) / cell_hz + 0.5) *
                                               cell_hz;
            if (row_hz < first_row_hz) row_hz = first_row_hz;
            for (; row_hz - cell_hz / 2.0 <= static_cast<double>(stop_hz); row_hz += cell_hz) {
                if (entries.size() == max_entries) return std::nullopt;
                entries.push_back(static_cast<uint64_t>(row_hz));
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

std::vector<SpectrumRow> SpectrumOf(const std::vector<SweepRecord>& records,
                                    const std::vector<uint64_t>& freqs_hz, uint16_t detector_mask) {
    std::map<int32_t, const SweepRecord*> latest;  // by entry, in table order
    for (const SweepRecord& record : records) {
        if (record.sweep_pos >= 0 && static_cast<size_t>(record.sweep_pos) < freqs_hz.size())
            latest[record.sweep_pos] = &record;
    }
    const std::vector<int> bits = BitsOf(detector_mask);
    std::vector<SpectrumRow> rows;
    for (const auto& [pos, record] : latest) {
        const uint64_t centre_hz = freqs_hz[static_cast<size_t>(pos)];
        const BinLayout& layout = LayoutOf(centre_hz);
        for (int32_t i = 0; i < layout.bin_count; ++i) {
            SpectrumRow row;
            row.freq_hz = static_cast<double>(centre_hz) +
                          static_cast<double>(i - layout.HalfSpan()) * layout.bin_spacing_hz;
            for (const int bit : bits) {
                const std::vector<float>& levels = record->levels_db[static_cast<size_t>(bit)];
                row.levels_db.push_back(static_cast<size_t>(i) < levels.size()
                                            ? levels[static_cast<size_t>(i)]
                                            : std::nanf(""));
            }
            rows.push_back(std::move(row));
        }
    }
    std::stable_sort(rows.begin(), rows.end(), [](const SpectrumRow& a, const SpectrumRow& b) {
        return a.freq_hz < b.freq_hz;
    });
    return rows;
}

std::vector<std::string> DetectorNamesOf(uint16_t detector_mask) {
    std::vector<std::string> names;
    for (const int bit : BitsOf(detector_mask))
        names.emplace_back(kDetectorNames[static_cast<size_t>(bit)]);
    return names;
}

std::string SpectrumCsv(const std::vector<SpectrumRow>& rows, uint16_t detector_mask) {
    std::string out = "freq_hz";
    for (const std::string& name : DetectorNamesOf(detector_mask)) out += "," + name;
    out += "\n";
    for (const SpectrumRow& row : rows) {
        out += ShortestText(row.freq_hz, std::chars_format::fixed);
        for (const float level : row.levels_db) out += "," + ShortestText(level);
        out += "\n";
    }
    return out;
}

std::vector<SpectrumTrace> SpectrumTraces(const std::vector<SpectrumRow>& rows,
                                          uint16_t detector_mask) {
    std::vector<SpectrumTrace> traces;
    for (const std::string& name : DetectorNamesOf(detector_mask)) traces.push_back({name, {}});
    for (const SpectrumRow& row : rows) {
        for (size_t t = 0; t < traces.size() && t < row.levels_db.size(); ++t)
            traces[t].points.push_back({row.freq_hz, row.levels_db[t]});
    }
    return traces;
}

}  // namespace zum::client
