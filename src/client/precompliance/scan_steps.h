// The pure steps between a scan's measurements: a prescan spectrum turned into a trace in the
// limit's unit (transducer factors added), the entry that measures a peak at its exact
// frequency, and the level of a record at a frequency. Used by zumctl's scan and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/precompliance/peak_search.h"
#include "client/precompliance/transducer.h"
#include "client/sweep_spectrum.h"

namespace zum::client::precompliance {

// Column `column` of `rows` with the chain's factor added; rows where the chain has no
// factor are left out.
std::vector<TracePoint> TraceOf(const std::vector<SpectrumRow>& rows, size_t column,
                                const TransducerChain& chain);

// The sweep entry that measures `peak_hz` on a bin: below 30 MHz an entry centred on the
// peak (its centre bin lies on it), from 30 MHz the plan row, whose bins lie where the
// prescan found the peak.
uint64_t FinalEntryHz(double peak_hz);

// The level of `levels_db` (a record's block for an entry at `entry_hz`) at the bin nearest
// `freq_hz`; nothing when that bin is outside the block.
std::optional<double> LevelAt(const std::vector<float>& levels_db, uint64_t entry_hz,
                              double freq_hz);

// The levels of a final measurement at the peak `freq_hz`: each detector's level at the bin
// nearest the peak in the record of entry `pos` (measured at `entry_hz`), with `factor_db`
// added; NaN for a detector the record does not carry (or no record of the entry came).
std::array<double, kDetectorCount> FinalLevels(const std::vector<SweepRecord>& records, int32_t pos,
                                               uint64_t entry_hz, double freq_hz, double factor_db);

// "RBW 8.77 kHz (150 kHz to 30 MHz)": the resolution bandwidth of a configuration (at -6 dB).
std::string ResolutionBandwidthText(int configuration);

}  // namespace zum::client::precompliance
