// What a sweep gives: the spectrum (one row per level, frequency in Hz and one level per
// detector) that the sweep records of a table make up. Pure functions; used by zumctl's
// sweep, results and scan subcommands and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/svg_plot.h"
#include "client/sweep_plan.h"
#include "client/sweep_records.h"

namespace zum::client {

struct SpectrumRow {
    double freq_hz = 0.0;
    std::vector<float> levels_db;  // one per selected detector, in the order of their bits
};

// The rows of the records, the latest record of each entry counting, sorted by frequency
// (rows of one frequency keep the order of the table). Level i of an entry lies at
// C + (i - half span) * bin spacing, with C the centre the receiver measured for the entry
// (MeasuredCentreHz). Levels below the receiver's coverage (an entry near 9 kHz spans
// below it, down to negative frequencies) are left out.
std::vector<SpectrumRow> SpectrumOf(const std::vector<SweepRecord>& records,
                                    const std::vector<uint64_t>& freqs_hz, uint16_t detector_mask);

// The rows from `low_hz` to `high_hz`, both included: a range's last entry spans past its
// stop, and its first, above 30 MHz, below its start.
std::vector<SpectrumRow> RowsWithin(std::vector<SpectrumRow> rows, double low_hz, double high_hz);

// Max-hold over the passes of a continuous sweep: one record per entry whose levels are the
// largest that entry read in any of `records` (a level of any pass that is NaN is passed
// over), in the order of the entries' first records.
std::vector<SweepRecord> MaxHold(const std::vector<SweepRecord>& records);

// The names of the mask's detectors, in the order of their bits.
std::vector<std::string> DetectorNamesOf(uint16_t detector_mask);

// "freq_hz,pk,qp" then one line per row; frequencies and levels in their shortest exact form.
std::string SpectrumCsv(const std::vector<SpectrumRow>& rows, uint16_t detector_mask);

// One trace per detector, for the SVG plot.
std::vector<SpectrumTrace> SpectrumTraces(const std::vector<SpectrumRow>& rows,
                                          uint16_t detector_mask);

}  // namespace zum::client
