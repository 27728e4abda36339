// Where the receiver can measure and what it measures for a sweep entry: its coverage (from
// 9 kHz to half a frequency-plan row above the plan's last row), the frequency-plan rows it
// tunes to from 30 MHz on, the entries of a frequency range, and frequencies written as
// text ("150k", "30M", "1.5e6").
//
// From 30 MHz the conversion path tunes to the plan row nearest the entry (a tie goes to the
// upper row), so an entry between rows is measured around the row, and an entry above the last
// row around the last row. The client therefore places every entry on the centre that is
// really measured and labels the levels from there. No command reads the plan back from the
// server: the rows here are those of the shipped database (every 5 MHz from 30 to 300 MHz).
// Pure functions; used by zumctl's sweep, results and scan subcommands and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/operating_modes.h"

namespace zum::client {

inline constexpr uint64_t kLowestMeasuredHz = 9000;
inline constexpr uint64_t kVhfFirstRowHz = 30000000;
inline constexpr uint64_t kVhfRowSpacingHz = 5000000;
inline constexpr uint64_t kVhfLastRowHz = 300000000;
// The highest entry the receiver measures: half a row above the last row.
inline constexpr uint64_t kHighestMeasuredHz = kVhfLastRowHz + kVhfRowSpacingHz / 2;

// True when an entry at `freq_hz` lies within the receiver's coverage.
constexpr bool Covered(uint64_t freq_hz) {
    return freq_hz >= kLowestMeasuredHz && freq_hz <= kHighestMeasuredHz;
}

// The centre the receiver measures for an entry: the entry itself below 30 MHz, the nearest
// plan row from 30 MHz on (ties to the upper row, the last row above the plan).
uint64_t MeasuredCentreHz(uint64_t entry_hz);

// "9 kHz to 302.5 MHz": the coverage in words, for messages.
std::string CoverageText();

// Measurement times, per analysis configuration (0 below 150 kHz, 1 below 30 MHz, 2 from
// 30 MHz), for the detectors with a meter time constant (quasi-peak, average, RMS-average):
// their meter starts from rest at every entry, so a short measurement reads a CW tone low.
// Measured on the simulated receiver with a 60 dBuV tone: from kMeterSettledMs on it reads
// within 0.5 dB of its level (QP/AV 59.51/59.63 at 800 ms below 150 kHz, 59.60/59.63 at
// 800 ms below 30 MHz, 59.62/59.63 at 500 ms above), at kMeterDefaultMs within 0.2 dB. At
// 100 ms it reads 37.0/42.2, 43.5/42.2 and 48.7/48.3.
inline constexpr uint16_t kMeterSettledMs[3] = {800, 800, 500};
inline constexpr uint16_t kMeterDefaultMs[3] = {1000, 1000, 600};
// The detector-mask bits of those detectors.
inline constexpr uint16_t kMeterDetectorMask =
    protocol::DetectorBit(protocol::Detector::kQuasiPeak) |
    protocol::DetectorBit(protocol::Detector::kAverage) |
    protocol::DetectorBit(protocol::Detector::kRmsAverage);

// The largest of `per_configuration` over the configurations the entries fall in.
uint16_t LongestForEntries(std::span<const uint64_t> entries_hz,
                           const uint16_t (&per_configuration)[3]);

// A list of entries made measurable: every entry on its measured centre, in the order given,
// an entry whose centre an earlier one already has left out. `notes` says what was moved or
// left out, one line each. Nothing, with `problem` set, when an entry lies outside the
// coverage.
struct PlacedEntries {
    std::vector<uint64_t> freqs_hz;
    std::vector<std::string> notes;
};
std::optional<PlacedEntries> PlaceEntries(std::span<const uint64_t> entries_hz,
                                          std::string& problem);

// The entries of a sweep from `start_hz` to `stop_hz`. With a `step_hz`, the entries are
// start, start + step, ... up to stop. Without one, they are spaced so that their levels
// tile the range without gaps or overlap: each entry covers its bin count times its bin
// spacing, the first one beginning at start, and an entry that crosses into another
// analysis configuration (150 kHz, 30 MHz) is re-placed to begin where the one before it
// ended, in its own configuration's spacing. From 30 MHz on, entries lie on the plan's rows
// (never past the last row), one per row whose cell the range touches. Centres are rounded
// to whole Hz. Nothing when stop lies below start, the step is 0 or the range needs more
// entries than `max_entries`.
std::optional<std::vector<uint64_t>> PlanSweepEntries(uint64_t start_hz, uint64_t stop_hz,
                                                      std::optional<uint64_t> step_hz,
                                                      size_t max_entries);

// A frequency as text: a number of Hz, optionally with a decimal point and an exponent, and
// optionally one multiplier letter k (10^3), M (10^6) or G (10^9): "150000", "150k", "30M",
// "1.5e6", "0x2710". Rounded to whole Hz; nothing for negative, non-finite or over-large
// values, or anything else in the text.
std::optional<uint64_t> ParseFrequencyText(std::string_view text);

}  // namespace zum::client
