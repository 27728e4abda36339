// Frequency-plan lookup and band index: the keys a receive frequency is worked under.
//
// FindFreqRow picks the TabFreqUFE row that serves a frequency: the front-end tuning takes its
// synthesizer counters and switch settings from it, the level conversion its Offset and
// SWAP_IQ. BandIndex (0 to 60) is the band under which the engine chooses its analysis
// configuration (RangeIndex) and under which calibration corrections are stored; it is the
// store's function, shared here so that hardware, engine and store use one definition.
// Pure functions; any thread (the tables they read are guarded by their owner).
#pragma once

#include <cstddef>
#include <cstdint>

#include "store/cal_bands.h"
#include "store/settings_tables.h"

namespace zum::hardware {

// The band number of a frequency: 0 below 150 kHz, else min(60, freq / 5 MHz + 1).
using store::BandIndex;

// The row of `plan` that serves `freq_hz`, or -1 when it lies below the first row (or the
// plan is empty). Walking the rows in ascending FreqIn, the walk stops at the first row
// whose FreqIn is 0 (the end of the table) or not below the frequency, else on row 99. An
// equal FreqIn gives that row; otherwise the nearer of the stopping row and the one before
// it, a tie going to the later row; above the table that is the last real row.
int32_t FindFreqRow(const store::FreqPlanTable& plan, uint64_t freq_hz);

// The analysis configuration of a band: 0 for band 0, 1 for bands 1 to 6, 2 for bands 7 to
// 60, -1 for anything else.
constexpr int32_t RangeIndex(int32_t band) {
    if (band == 0) return 0;
    if (band >= 1 && band <= 6) return 1;
    if (band >= 7 && band <= 60) return 2;
    return -1;
}

}  // namespace zum::hardware
