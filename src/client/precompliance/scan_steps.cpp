#include "client/precompliance/scan_steps.h"

#include <cmath>

#include "client/sweep_plan.h"

namespace zum::client::precompliance {

std::vector<TracePoint> TraceOf(const std::vector<SpectrumRow>& rows, size_t column,
                                const TransducerChain& chain) {
    std::vector<TracePoint> trace;
    for (const SpectrumRow& row : rows) {
        if (column >= row.levels_db.size()) continue;
        const auto factor_db = chain.FactorAt(row.freq_hz);
        if (!factor_db) continue;
        trace.push_back({row.freq_hz, static_cast<double>(row.levels_db[column]) + *factor_db});
    }
    return trace;
}

uint64_t FinalEntryHz(double peak_hz) {
    const auto entry_hz = static_cast<uint64_t>(std::llround(peak_hz));
    return MeasuredCentreHz(entry_hz);
}

std::optional<double> LevelAt(const std::vector<float>& levels_db, uint64_t entry_hz,
                              double freq_hz) {
    const BinLayout& layout = LayoutOf(entry_hz);
    const long bin =
        std::lround((freq_hz - static_cast<double>(entry_hz)) / layout.bin_spacing_hz) +
        layout.HalfSpan();
    if (bin < 0 || static_cast<size_t>(bin) >= levels_db.size()) return std::nullopt;
    return levels_db[static_cast<size_t>(bin)];
}

std::array<double, kDetectorCount> FinalLevels(const std::vector<SweepRecord>& records, int32_t pos,
                                               uint64_t entry_hz, double freq_hz,
                                               double factor_db) {
    std::array<double, kDetectorCount> levels;
    levels.fill(std::nan(""));
    for (const SweepRecord& record : records) {
        if (record.sweep_pos != pos) continue;
        for (int bit = 0; bit < kDetectorCount; ++bit) {
            const auto level =
                LevelAt(record.levels_db[static_cast<size_t>(bit)], entry_hz, freq_hz);
            if (level) levels[static_cast<size_t>(bit)] = *level + factor_db;
        }
    }
    return levels;
}

std::string ResolutionBandwidthText(int configuration) {
    switch (configuration) {
        case 0:
            return "RBW 193 Hz (below 150 kHz)";
        case 1:
            return "RBW 8.77 kHz (150 kHz to 30 MHz)";
        default:
            return "RBW 125.9 kHz (from 30 MHz)";
    }
}

}  // namespace zum::client::precompliance
