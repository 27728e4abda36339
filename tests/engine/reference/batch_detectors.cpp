#include "reference/batch_detectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zum::engine::testing {
namespace {

// The largest of n values, from -inf (the first value when there is one).
double Largest(const double* values, size_t n) {
    double largest = -std::numeric_limits<double>::infinity();
    for (size_t j = 0; j < n; ++j) largest = values[j] > largest ? values[j] : largest;
    return largest;
}

// Sum of n values from the first to the last.
double Sum(const double* values, size_t n) {
    double sum = 0.0;
    for (size_t j = 0; j < n; ++j) sum = sum + values[j];
    return sum;
}

void ToDouble(const float* s, size_t m, double* out) {
    for (size_t j = 0; j < m; ++j) out[j] = static_cast<double>(s[j]);
}

void Square(const double* in, size_t m, double* out) {
    for (size_t j = 0; j < m; ++j) out[j] = in[j] * in[j];
}

}  // namespace

int SeriesScratch::Allocate(const DetectorParams& params, BufferAllocator& allocator) {
    Reset();
    const uint16_t mask = params.mask;
    const size_t m = static_cast<size_t>(std::max(params.frames, int32_t{0}));
    const size_t intervals = static_cast<size_t>(UsedRmsChunks(params)) *
                             static_cast<size_t>(std::max(params.rms_chunk_len, int32_t{0}));
    int failures = 0;
    const auto make = [&](AlignedBuffer<double>& buffer, bool wanted, size_t n) {
        if (wanted && !buffer.Allocate(n, allocator)) ++failures;
    };
    const bool rms_input = (mask & (kRmsBit | kRmsAverageBit)) != 0;
    make(qp_out, (mask & kQuasiPeakBit) != 0, m);
    make(qp_meter_out, (mask & kQuasiPeakBit) != 0, m);
    make(av_in, (mask & kAverageBit) != 0, m);
    make(av_meter_out, (mask & kAverageBit) != 0, m);
    make(rms_in, rms_input, m);
    make(squares, rms_input, m);
    make(interval_rms, (mask & kRmsAverageBit) != 0, intervals);
    make(rms_av_meter_out, (mask & kRmsAverageBit) != 0, intervals);
    return failures;
}

void SeriesScratch::Reset() {
    for (AlignedBuffer<double>* b : {&qp_out, &qp_meter_out, &av_in, &av_meter_out, &rms_in,
                                     &squares, &interval_rms, &rms_av_meter_out}) {
        b->Reset();
    }
}

size_t SeriesScratch::bytes() const {
    return qp_out.bytes() + qp_meter_out.bytes() + av_in.bytes() + av_meter_out.bytes() +
           rms_in.bytes() + squares.bytes() + interval_rms.bytes() + rms_av_meter_out.bytes();
}

void RunSeriesDetectors(const DetectorParams& p, const BinSeries& series, int32_t first,
                        int32_t count, SeriesScratch& scratch) {
    const uint16_t mask = p.mask;
    const size_t m = static_cast<size_t>(p.frames);
    const int32_t end = first + count;

    if (PeakRuns(mask)) {
        for (int32_t b = first; b < end; ++b) {
            const float* s = series.Series(b);
            float peak = -std::numeric_limits<float>::infinity();
            for (size_t j = 0; j < m; ++j) peak = s[j] > peak ? s[j] : peak;
            p.results.peak[b] = peak;
        }
    }

    if ((mask & kQuasiPeakBit) != 0) {
        for (int32_t b = first; b < end; ++b) {
            QuasiPeakSeries(series.Series(b), m, p.start_level, p.qp, scratch.qp_out.data());
            FilterSeries(p.taps, p.meters->quasi_peak[static_cast<size_t>(b)],
                         scratch.qp_out.data(), scratch.qp_meter_out.data(), m);
            p.results.quasi_peak[b] = static_cast<float>(Largest(scratch.qp_meter_out.data(), m));
        }
    }

    if ((mask & kAverageBit) != 0) {
        for (int32_t b = first; b < end; ++b) {
            ToDouble(series.Series(b), m, scratch.av_in.data());
            FilterSeries(p.taps, p.meters->average[static_cast<size_t>(b)], scratch.av_in.data(),
                         scratch.av_meter_out.data(), m);
            p.results.average[b] = static_cast<float>(Largest(scratch.av_meter_out.data(), m));
        }
    }

    if ((mask & kRmsBit) != 0) {
        for (int32_t b = first; b < end; ++b) {
            ToDouble(series.Series(b), m, scratch.rms_in.data());
            Square(scratch.rms_in.data(), m, scratch.squares.data());
            const double mean = Sum(scratch.squares.data(), m) / static_cast<double>(m);
            p.results.rms[b] = static_cast<float>(std::sqrt(mean));
        }
    }

    if ((mask & kRmsAverageBit) != 0) {
        const int32_t k_count = UsedRmsChunks(p);
        const size_t len = static_cast<size_t>(std::max(p.rms_chunk_len, int32_t{0}));
        const size_t used = static_cast<size_t>(k_count) * len;
        for (int32_t b = first; b < end; ++b) {
            ToDouble(series.Series(b), m, scratch.rms_in.data());
            Square(scratch.rms_in.data(), m, scratch.squares.data());
            if (k_count == 0) {
                // No complete interval: the RMS over all frames (see UsedRmsChunks).
                const double mean = Sum(scratch.squares.data(), m) / static_cast<double>(m);
                p.results.rms_average[b] = static_cast<float>(std::sqrt(mean));
                continue;
            }
            for (size_t k = 0; k < static_cast<size_t>(k_count); ++k) {
                const double* sq = scratch.squares.data() + k * len;
                const double r = std::sqrt(Sum(sq, len) / static_cast<double>(len));
                std::fill_n(scratch.interval_rms.data() + k * len, len, r);
            }
            FilterSeries(p.taps, p.meters->rms_average[static_cast<size_t>(b)],
                         scratch.interval_rms.data(), scratch.rms_av_meter_out.data(), used);
            p.results.rms_average[b] =
                static_cast<float>(Largest(scratch.rms_av_meter_out.data(), used));
        }
    }
}

void GatherSeries(const std::vector<float>& matrix, int32_t frames, int32_t fft_length,
                  const std::vector<int32_t>& bin_map, BinSeries& series) {
    const auto bins = static_cast<int32_t>(bin_map.size());
    series.Allocate(bins, frames);
    // Row by row: the matrix is read in order.
    for (int32_t r = 0; r < frames; ++r) {
        const float* row = matrix.data() + static_cast<size_t>(r) * static_cast<size_t>(fft_length);
        for (int32_t b = 0; b < bins; ++b) {
            series.Series(b)[r] = row[static_cast<size_t>(bin_map[static_cast<size_t>(b)])];
        }
    }
}

void RunBatchDetectors(const DetectorParams& params, const std::vector<float>& matrix,
                       int32_t fft_length, const std::vector<int32_t>& bin_map) {
    BinSeries series;
    GatherSeries(matrix, params.frames, fft_length, bin_map, series);
    SeriesScratch scratch;
    scratch.Allocate(params);
    RunSeriesDetectors(params, series, 0, static_cast<int32_t>(bin_map.size()), scratch);
}

}  // namespace zum::engine::testing
