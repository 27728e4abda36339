#include "client/calibration_plan.h"

#include <algorithm>
#include <cmath>

#include "client/client.h"
#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "protocol/sweep_requests.h"

namespace zum::client {
namespace {

size_t MaxCalSlices() {
    return (link::kMaxPayloadBytes - protocol::CalSweepTableLayout::kWordsOffset) / 4;
}

}  // namespace

int32_t CalBandOf(uint64_t freq_hz) {
    if (freq_hz < 150000) return 0;
    const uint64_t band = freq_hz / 5000000 + 1;
    return band > 60 ? 60 : static_cast<int32_t>(band);
}

uint64_t CalBandCentreHz(int32_t band) {
    if (band <= 0) return (9000 + 150000) / 2;
    if (band == 1) return (150000 + 5000000) / 2;
    if (band <= 6) return 5000000 * static_cast<uint64_t>(band - 1) + 2500000;
    return 5000000 * static_cast<uint64_t>(std::min(band, 60) - 1);
}

const char* CalTableNameOf(int32_t attenuation_db) {
    switch (attenuation_db) {
        case -10:
            return "tblCal_Pre";
        case 10:
            return "tblCal_10dB";
        case 20:
            return "tblCal_20dB";
        case 30:
            return "tblCal_30dB";
        default:
            return "tblCal_0dB";
    }
}

Result<std::vector<uint8_t>> EncodeCalSweepTableParameters(const CalibrationTable& table) {
    if (table.centres_hz.size() > MaxCalSlices()) {
        return Error{ErrorKind::kBadRequest, std::to_string(table.centres_hz.size()) +
                                                 " slices do not fit one request (at most " +
                                                 std::to_string(MaxCalSlices()) + ")"};
    }
    // Refused with the first centre that has no word, before the request is built.
    const auto words = EncodeFrequencyWords(table.centres_hz);
    if (!words) return words.error();
    protocol::CalSweepTableRequest request;
    request.OperatingMode = kModeCalibrationSweep;
    request.DetectorMask = table.detector_mask;
    request.FilterType = table.filter_type;
    request.MeasTime = table.meas_time_ms;
    request.RequestedAttenuation = table.attenuation_db;
    request.RfInput = table.rf_input;
    request.RfOutput = table.rf_output;
    request.GeneratorLevel = table.generator_level;
    request.CalGenLevel = table.known_level;
    request.TablePreparation = static_cast<uint8_t>(table.preparation);
    request.CalVerifyOnly = table.verify_only ? 1 : 0;
    request.freqs_hz = table.centres_hz;
    return *protocol::EncodeCalSweepTable(request);
}

std::optional<std::vector<uint64_t>> PlanCalibrationRange(uint64_t start_hz, uint64_t stop_hz) {
    if (stop_hz < start_hz) return std::nullopt;
    std::vector<uint64_t> centres;
    for (int32_t band = CalBandOf(start_hz); band <= CalBandOf(stop_hz); ++band)
        centres.push_back(CalBandCentreHz(band));
    return centres;
}

std::optional<std::vector<uint64_t>> PlanCalibrationList(std::span<const uint64_t> centres_hz,
                                                         std::string& problem) {
    if (centres_hz.empty()) {
        problem = "no slice centres";
        return std::nullopt;
    }
    std::vector<uint64_t> sorted(centres_hz.begin(), centres_hz.end());
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 1; i < sorted.size(); ++i) {
        if (CalBandOf(sorted[i - 1]) == CalBandOf(sorted[i])) {
            problem = std::to_string(sorted[i - 1]) + " Hz and " + std::to_string(sorted[i]) +
                      " Hz lie in the same band " + std::to_string(CalBandOf(sorted[i])) +
                      "; a band holds the corrections of one slice";
            return std::nullopt;
        }
    }
    return sorted;
}

int64_t CalBinFreqHz(uint64_t centre_hz, int32_t bin) {
    const BinLayout& layout = LayoutOf(centre_hz);
    const float spacing_hz = static_cast<float>(layout.bin_spacing_hz);
    const float offset_hz = static_cast<float>(layout.HalfSpan() - bin) * spacing_hz;
    return static_cast<int64_t>(centre_hz) - static_cast<int64_t>(std::trunc(offset_hz));
}

int32_t MeasuredBins(std::span<const float> levels_db) {
    const auto first_open = std::find(levels_db.begin(), levels_db.end(), kUnmeasuredLevelDb);
    return static_cast<int32_t>(first_open - levels_db.begin());
}

BandSummary SummariseSlice(uint64_t centre_hz, std::span<const float> levels_db, float known_level,
                           bool residual) {
    BandSummary summary;
    summary.band = CalBandOf(centre_hz);
    summary.centre_hz = centre_hz;
    summary.bin_count = LayoutOf(centre_hz).bin_count;
    summary.points = MeasuredBins(levels_db);
    double sum_db = 0.0;
    for (int32_t i = 0; i < summary.points; ++i) {
        const float measured = levels_db[static_cast<size_t>(i)];
        const float value = residual ? measured - known_level : known_level - measured;
        if (i == 0 || value < summary.min_db) summary.min_db = value;
        if (i == 0 || value > summary.max_db) summary.max_db = value;
        if (i == 0 || std::fabs(value) > std::fabs(summary.worst_db)) {
            summary.worst_db = value;
            summary.worst_freq_hz = CalBinFreqHz(centre_hz, i);
        }
        sum_db += value;
    }
    if (summary.points > 0) summary.mean_db = static_cast<float>(sum_db / summary.points);
    return summary;
}

}  // namespace zum::client
