#include "engine/calibration_plausibility.h"

#include <cmath>
#include <cstdio>

namespace zum::engine {

float ExpectedCalibrationLevelDb(float known_level_db, int32_t attenuation_db) {
    switch (attenuation_db) {
        case -10:
        case 10:
        case 20:
        case 30:
            return known_level_db - static_cast<float>(attenuation_db);
        default:
            return known_level_db;
    }
}

std::optional<std::string> ImplausibleCalibrationSlice(
    std::span<const float> measured_db, float known_level_db, int32_t attenuation_db,
    uint64_t centre_hz, hardware::CalibrationSliceGeometry geometry) {
    const float expected_db = ExpectedCalibrationLevelDb(known_level_db, attenuation_db);
    for (size_t i = 0; i < measured_db.size(); ++i) {
        const float level_db = measured_db[i];
        // Written so that a level that is not a number fails the test too.
        if (level_db >= expected_db - kCalMaxShortfallDb) continue;
        const auto bin = static_cast<int32_t>(i);
        char text[160];
        std::snprintf(
            text, sizeof text,
            "bin %d at %llu Hz read %.1f dBuV, %.1f dB below the %.1f dBuV expected",
            static_cast<int>(bin),
            static_cast<unsigned long long>(hardware::CalibrationBinFreq(centre_hz, geometry, bin)),
            static_cast<double>(level_db), static_cast<double>(expected_db - level_db),
            static_cast<double>(expected_db));
        return std::string(text);
    }
    return std::nullopt;
}

}  // namespace zum::engine
