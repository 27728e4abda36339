// What a sweep is made of and what it gives: the entry frequencies of a frequency range,
// and the spectrum (one row per level, frequency in Hz and one level per detector) that the
// sweep records of a table make up. Pure functions; used by zumctl's sweep and results
// subcommands and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/svg_plot.h"
#include "client/sweep_records.h"

namespace zum::client {

// The entries of a sweep from `start_hz` to `stop_hz`. With a `step_hz`, the entries are
// start, start + step, ... up to stop. Without one, they are spaced so that their levels
// tile the range without gaps or overlap: each entry covers its bin count times its bin
// spacing, the first one beginning at start, and an entry that crosses into another
// analysis configuration (150 kHz, 30 MHz) is re-placed to begin where the one before it
// ended, in its own configuration's spacing. From 30 MHz on, entries lie on the frequency
// plan's rows (every kVhfRowSpacingHz from kVhfFirstRowHz), since the receiver measures
// there at the nearest row. Centres are rounded to whole Hz. Nothing when stop lies below
// start or the range needs more entries than `max_entries`.
// The rows of the receiver's frequency plan above 30 MHz, as the shipped database holds them.
inline constexpr uint64_t kVhfFirstRowHz = 30000000;
inline constexpr uint64_t kVhfRowSpacingHz = 5000000;

std::optional<std::vector<uint64_t>> PlanSweepEntries(uint64_t start_hz, uint64_t stop_hz,
                                                      std::optional<uint64_t> step_hz,
                                                      size_t max_entries);

struct SpectrumRow {
    double freq_hz = 0.0;
    std::vector<float> levels_db;  // one per selected detector, in the order of their bits
};

// The rows of the records, the latest record of each entry counting, sorted by frequency
// (rows of one frequency keep the order of the table). Level i of an entry at F lies at
// F + (i - half span) * bin spacing.
std::vector<SpectrumRow> SpectrumOf(const std::vector<SweepRecord>& records,
                                    const std::vector<uint64_t>& freqs_hz, uint16_t detector_mask);

// The names of the mask's detectors, in the order of their bits.
std::vector<std::string> DetectorNamesOf(uint16_t detector_mask);

// "freq_hz,pk,qp" then one line per row; frequencies and levels in their shortest exact form.
std::string SpectrumCsv(const std::vector<SpectrumRow>& rows, uint16_t detector_mask);

// One trace per detector, for the SVG plot.
std::vector<SpectrumTrace> SpectrumTraces(const std::vector<SpectrumRow>& rows,
                                          uint16_t detector_mask);

}  // namespace zum::client
