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
        const uint64_t centre_hz = MeasuredCentreHz(freqs_hz[static_cast<size_t>(pos)]);
        const BinLayout& layout = LayoutOf(centre_hz);
        for (int32_t i = 0; i < layout.bin_count; ++i) {
            SpectrumRow row;
            row.freq_hz = static_cast<double>(centre_hz) +
                          static_cast<double>(i - layout.HalfSpan()) * layout.bin_spacing_hz;
            if (row.freq_hz < static_cast<double>(kLowestMeasuredHz)) continue;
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

std::vector<SpectrumRow> RowsWithin(std::vector<SpectrumRow> rows, double low_hz, double high_hz) {
    std::erase_if(rows, [low_hz, high_hz](const SpectrumRow& row) {
        return row.freq_hz < low_hz || row.freq_hz > high_hz;
    });
    return rows;
}

std::vector<SweepRecord> MaxHold(const std::vector<SweepRecord>& records) {
    std::vector<SweepRecord> held;
    std::map<int32_t, size_t> index_of;
    for (const SweepRecord& record : records) {
        const auto [it, first] = index_of.emplace(record.sweep_pos, held.size());
        if (first) {
            held.push_back(record);
            continue;
        }
        SweepRecord& into = held[it->second];
        into.result_counter = record.result_counter;
        for (size_t d = 0; d < into.levels_db.size(); ++d) {
            std::vector<float>& levels = into.levels_db[d];
            const std::vector<float>& other = record.levels_db[d];
            for (size_t i = 0; i < levels.size() && i < other.size(); ++i) {
                if (std::isnan(levels[i]) || other[i] > levels[i]) levels[i] = other[i];
            }
        }
    }
    return held;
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
