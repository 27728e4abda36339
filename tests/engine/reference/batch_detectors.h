// The batch detectors: the reference the engine's streaming detectors are held to.
//
// They run on whole measurements, as the engine once did: the magnitude matrix of all frames
// (FramesPerMeasurement rows of FftLength magnitudes), gathered through the bin map into one
// series per output bin, then each detector over each series, one after the other, with
// scratch arrays of the series' length. Tests compare the streaming results with these bit
// for bit; the memory they need grows with the measurement time, which is why the engine no
// longer works this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/aligned_buffer.h"
#include "engine/detectors.h"
#include "reference/bin_series.h"

namespace zum::engine::testing {

// The scratch arrays of one detector worker for the series arrangement, each present only
// when the mask needs it (lengths in doubles):
//   quasi-peak output, quasi-peak meter output     m       bit 1
//   average input, average meter output            m       bit 2
//   RMS input, squares                             m       bit 3 or 4
//   interval RMS values, RMS-average meter output  K x L   bit 4
struct SeriesScratch {
    // Frees the old arrays and creates those `params.mask` needs. Returns the number of
    // allocations that failed (0: all there); the arrays that were made stay.
    int Allocate(const DetectorParams& params,
                 BufferAllocator& allocator = BufferAllocator::Heap());
    void Reset();
    size_t bytes() const;

    AlignedBuffer<double> qp_out;
    AlignedBuffer<double> qp_meter_out;
    AlignedBuffer<double> av_in;
    AlignedBuffer<double> av_meter_out;
    AlignedBuffer<double> rms_in;
    AlignedBuffer<double> squares;
    AlignedBuffer<double> interval_rms;
    AlignedBuffer<double> rms_av_meter_out;
};

// Runs the selected detectors over output bins first .. first + count - 1 of `series`, in the
// order peak, quasi-peak, average, RMS, RMS-average, each over all the bins before the next.
// `scratch` must have been allocated for these params.
void RunSeriesDetectors(const DetectorParams& params, const BinSeries& series, int32_t first,
                        int32_t count, SeriesScratch& scratch);

// The gather: series[b][r] = matrix[r x fft_length + bin_map[b]] for every output bin.
void GatherSeries(const std::vector<float>& matrix, int32_t frames, int32_t fft_length,
                  const std::vector<int32_t>& bin_map, BinSeries& series);

// Gather and detectors over a whole measurement, for bins 0 .. bin_count - 1.
void RunBatchDetectors(const DetectorParams& params, const std::vector<float>& matrix,
                       int32_t fft_length, const std::vector<int32_t>& bin_map);

}  // namespace zum::engine::testing
