// The calibration from the client's side, as pure functions: which slices a calibration
// measures, the calibration table request (command 26) that carries them, where each bin of a
// slice lies, and what the measured slices come to per band.
//
// The server stores the corrections of a slice under the band of its centre and reads a
// band back as one row of positions 0, 1, 2 ... in ascending frequency, which every later
// measurement in that band adds bin by bin. A band therefore takes the corrections of one
// slice only, and a measurement is corrected exactly where its centre is the slice's centre.
// The plan places one slice per band where that band is measured: below 30 MHz at the
// band's middle (79.5 kHz, 2.575 MHz, then the middle of each 5 MHz band); from 30 MHz on at
// the band's frequency-plan row, 5 MHz x (band - 1), since the conversion path tunes to the
// plan row nearest the entry and a centre between rows would be measured around that row.
// A list of centres is taken after checking that no two share a band. Used by
// calibration_client, zumctl's calibrate subcommand and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/client_result.h"
#include "client/sweep_records.h"

namespace zum::client {

// The bands under which corrections are stored: 0 below 150 kHz, 1 up to 5 MHz, then one per
// 5 MHz, 60 from 295 MHz up.
inline constexpr int32_t kCalBandCount = 61;
int32_t CalBandOf(uint64_t freq_hz);
// The centre the plan gives the slice of `band` (0 .. 60): the middle of the band's range
// for bands 0 to 6 (9 kHz to 150 kHz for band 0), 5 MHz x (band - 1) from band 7 on.
uint64_t CalBandCentreHz(int32_t band);

// What the server does with the target table before a calibration stores into it.
enum class CalTablePreparation : uint8_t {
    kClearTable = 0,  // every band of the table is deleted
    kClearBands = 1,  // the bands from the first to the last slice's are deleted
    kKeepEverything = 2,
};

// What a calibration table request carries. Fields only logged by the server keep their
// defaults.
struct CalibrationTable {
    // The server measures with the peak detector (bit 0) and refuses a table with more than
    // one detector only after it has acknowledged it, so the client never offers a choice:
    // zumctl always sends the peak bit alone.
    uint16_t detector_mask = protocol::DetectorBit(protocol::Detector::kPeak);
    uint8_t filter_type = 0;
    uint16_t meas_time_ms = 20;
    int32_t attenuation_db = 0;  // -10 (preamplifier), 0, 10, 20 or 30; picks the table too
    uint8_t rf_input = '1';
    uint8_t rf_output = 0;
    float generator_level = 80.0f;  // tracking generator below 30 MHz, dBuV
    float known_level = 80.0f;      // the level the receiver should read; the outside
                                    // generator's level above 30 MHz, dBuV
    CalTablePreparation preparation = CalTablePreparation::kClearBands;
    bool verify_only = false;          // measure with the stored corrections, store nothing
    std::vector<uint64_t> centres_hz;  // one slice each, ascending
};

// The parameters of command 26 after the tag (payload offset 4 on): 26 bytes of settings,
// the count and one frequency word per slice. kBadRequest when a centre has no frequency
// word or the table does not fit one request (a plan never has more than 61 slices).
Result<std::vector<uint8_t>> EncodeCalSweepTableParameters(const CalibrationTable& table);

// The name of the server's table that corrections for `attenuation_db` go to.
const char* CalTableNameOf(int32_t attenuation_db);

// One slice per band from the band of `start_hz` to that of `stop_hz`, at the band centres.
// Nothing when stop lies below start.
std::optional<std::vector<uint64_t>> PlanCalibrationRange(uint64_t start_hz, uint64_t stop_hz);
// The given centres in ascending order. Nothing, with `problem` set, when the list is empty or
// two centres lie in one band (the band would get two slices' corrections in one row).
// Sorting matters to the server: it clears the bands from the first entry's to the last's.
std::optional<std::vector<uint64_t>> PlanCalibrationList(std::span<const uint64_t> centres_hz,
                                                         std::string& problem);

// The frequency of bin `bin` of a slice at `centre_hz`: the centre minus (half span - bin)
// times the bin spacing, the product in single precision and truncated toward zero, as the
// server tunes the generator (configuration 0: bin 1 at centre - 70453 Hz).
int64_t CalBinFreqHz(uint64_t centre_hz, int32_t bin);

// What a calibration run measured per band: for each slice, the bins measured (levels read
// -180 dB until their turn) and what they amount to against the known level.
struct BandSummary {
    int32_t band = 0;
    uint64_t centre_hz = 0;
    int32_t bin_count = 0;  // bins of the slice
    int32_t points = 0;     // bins measured
    // Over the measured bins, of known level - measured level (the stored corrections) or,
    // for a verify-only run, of measured level - known level (the residual errors), dB.
    float min_db = 0.0f;
    float max_db = 0.0f;
    float mean_db = 0.0f;
    // The bin where the magnitude is largest, and its frequency.
    int64_t worst_freq_hz = 0;
    float worst_db = 0.0f;
};
inline constexpr float kUnmeasuredLevelDb = -180.0f;
// Bins of `levels_db` measured: those before the first that still reads -180 dB (the server
// measures a slice's bins in order).
int32_t MeasuredBins(std::span<const float> levels_db);
// The summary of one slice. `residual`: measured - known (verify-only) instead of
// known - measured.
BandSummary SummariseSlice(uint64_t centre_hz, std::span<const float> levels_db, float known_level,
                           bool residual);

}  // namespace zum::client
