#include "hardware/freq_plan_lookup.h"

namespace zum::hardware {
namespace {

uint64_t Distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

}  // namespace

int32_t FindFreqRow(const store::FreqPlanTable& plan, uint64_t freq_hz) {
    const auto& rows = plan.rows;
    int32_t stop = store::kFreqPlanSlots - 1;
    for (int32_t i = 0; i < store::kFreqPlanSlots; ++i) {
        if (rows[i].FreqIn == 0 || rows[i].FreqIn >= freq_hz) {
            stop = i;
            break;
        }
    }
    const bool at_end = rows[stop].FreqIn == 0;
    // The terminating row is never a result: with an empty plan every frequency (0
    // included) lies "below the table".
    if (!at_end && rows[stop].FreqIn == freq_hz) return stop;
    if (stop == 0) return -1;
    // Exact 64-bit distances: the same choice as distances of the frequencies taken as
    // 32-bit signed numbers for every frequency below 2^31 Hz, and still the nearer row
    // above. Against the terminating row the distance is to 0, so the last real row wins.
    const uint64_t to_stop = Distance(freq_hz, at_end ? 0 : rows[stop].FreqIn);
    const uint64_t to_previous = Distance(freq_hz, rows[stop - 1].FreqIn);
    return to_stop <= to_previous ? stop : stop - 1;
}

}  // namespace zum::hardware
