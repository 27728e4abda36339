#include "engine/meter_filter.h"

#include <algorithm>

namespace zum::engine {

void FilterSeries(const MeterTaps& taps, MeterState& state, const double* in, double* out,
                  size_t n) {
    MeterState s = state;
    for (size_t j = 0; j < n; ++j) out[j] = MeterStep(taps, s, in[j]);
    state = s;
}

MeterStateSet::MeterStateSet(int32_t bin_count)
    : quasi_peak(static_cast<size_t>(std::max(bin_count, int32_t{0}))),
      average(quasi_peak.size()),
      rms_average(quasi_peak.size()) {}

void MeterStateSet::Reset(const MeterTaps& taps, double level) {
    const MeterState steady = SteadyMeterState(taps, level);
    std::fill(quasi_peak.begin(), quasi_peak.end(), steady);
    std::fill(average.begin(), average.end(), steady);
    std::fill(rms_average.begin(), rms_average.end(), steady);
}

}  // namespace zum::engine
