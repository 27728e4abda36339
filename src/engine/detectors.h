// The five detectors of the engine (peak, quasi-peak, average, RMS, RMS-average) and the
// plain interface through which they receive their settings and deliver their results.
//
// Each detector works on one output bin's series s[0 .. m-1] (m = FramesPerMeasurement), the
// magnitudes that bin took in the successive frames of one measurement:
//   peak         the largest s[j];
//   quasi-peak   the single-precision charge/discharge recursion from the start level,
//                then the bin's quasi-peak meter filter; the largest filtered value;
//   average      s through the bin's average meter filter; the largest filtered value;
//   RMS          the square root of the mean of the m squares;
//   RMS-average  the RMS of each interval of L = RmsChunkLen frames, held over the interval,
//                through the bin's RMS-average meter filter; the largest filtered value. The
//                last m - K x L frames (K = RmsChunkCount) are not used.
// Sums run from the first frame to the last in double precision; maxima start from -inf.
//
// The engine runs them as the frames arrive (streaming_detectors.h); this header holds what
// they share: the mask bits, the result arrays, the settings of a pass and the RMS intervals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"

namespace zum::engine {

// DetectorMask bits.
inline constexpr uint16_t kPeakBit = 1u << 0;
inline constexpr uint16_t kQuasiPeakBit = 1u << 1;
inline constexpr uint16_t kAverageBit = 1u << 2;
inline constexpr uint16_t kRmsBit = 1u << 3;
inline constexpr uint16_t kRmsAverageBit = 1u << 4;
inline constexpr uint16_t kAllDetectors = 0x1f;

// The peak runs for the peak and also for the quasi-peak alone, whose correction needs it.
inline bool PeakRuns(uint16_t mask) {
    return (mask & (kPeakBit | kQuasiPeakBit)) != 0;
}

// Linear results per output bin (PeakLin, QpLin, AvLin, RmsLin, RmsAvLin), each with room for
// every output bin of the configuration. A pass writes only the arrays of the detectors it
// runs, and only at its own bins; the others keep their values.
struct DetectorResults {
    float* peak = nullptr;
    float* quasi_peak = nullptr;
    float* average = nullptr;
    float* rms = nullptr;
    float* rms_average = nullptr;
};

// What one detector pass needs besides its series: the configuration's settings and the
// engine's state arrays. Plain values and pointers; the caller owns everything pointed to.
struct DetectorParams {
    uint16_t mask = 0;                // DetectorMask: which detectors run
    int32_t frames = 0;               // m, FramesPerMeasurement (at least 1)
    int32_t rms_chunk_len = 0;        // L, RmsChunkLen
    int32_t rms_chunk_count = 0;      // K, RmsChunkCount = m / L
    double start_level = 0.0;         // InitLevel: start of the quasi-peak recursion
    QpCoefficients qp{};              // the configuration's charge and discharge coefficients
    MeterTaps taps{};                 // the configuration's meter filter
    MeterStateSet* meters = nullptr;  // the configuration's meter states, one set per bin
    DetectorResults results{};
};

// The number of RMS intervals the RMS-average uses: K, but 0 when L or K is not positive, and
// never more than fit into m frames.
//
// With 0 intervals (a measurement shorter than one RMS interval: below 100 ms in
// configurations 0 and 1, below 10 ms in configuration 2) there is nothing to average, and
// the RMS-average result is the RMS over all m frames of the measurement, the one level of
// the signal that is defined for so short a measurement; its meter state is left as it is.
int32_t UsedRmsChunks(const DetectorParams& params);

}  // namespace zum::engine
