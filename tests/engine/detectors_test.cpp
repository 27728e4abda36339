// The batch detectors (the reference of the streaming ones) against plain computations written
// here, and the cases that pin their definition: a constant at the start level, a series below
// it, a single impulse, the mask, the RMS-average's intervals and meter states carried over.
#include "engine/detectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine_test_support.h"
#include "reference/batch_detectors.h"

namespace zum::engine {
namespace {

using testing::BinSeries;
using testing::kConfigs;
using testing::ResultArrays;
using testing::RunSeriesDetectors;
using testing::SeriesScratch;
using testing::TestConfig;

// One measurement of a few bins through RunSeriesDetectors with a configuration's constants.
struct SeriesRun {
    SeriesRun(const TestConfig& c, int32_t bins, int32_t frames, int32_t chunk_len)
        : config(c), meters(bins), results(bins) {
        params = testing::ParamsOf(c, frames, chunk_len);
        params.meters = &meters;
        params.results = results.View();
        meters.Reset(params.taps, params.start_level);
        series.Allocate(bins, frames);
    }

    // Runs the detectors of `mask` on the series given bin after bin (bins x frames values).
    void Run(uint16_t mask, const std::vector<float>& values) {
        for (int32_t b = 0; b < series.bin_count(); ++b) {
            std::memcpy(series.Series(b), values.data() + static_cast<size_t>(b) * params.frames,
                        static_cast<size_t>(params.frames) * sizeof(float));
        }
        params.mask = mask;
        SeriesScratch scratch;
        ASSERT_EQ(scratch.Allocate(params, BufferAllocator::Heap()), 0);
        RunSeriesDetectors(params, series, 0, series.bin_count(), scratch);
    }

    const TestConfig config;
    MeterStateSet meters;
    ResultArrays results;
    DetectorParams params;
    BinSeries series;
};

// The five detectors written out plainly for one bin: the history `before` (earlier
// measurements since the reset) runs the meters on, and only `s` counts for the results.
struct Plain {
    double peak, quasi_peak, average, rms, rms_average;
};

Plain PlainDetectors(const TestConfig& c, int32_t chunk_len, const std::vector<float>& before,
                     const std::vector<float>& s) {
    const double start = testing::StartLevel();
    const QpCoefficients coef = testing::QpOf(c.index);
    const MeterTaps& taps = kMeterTaps[static_cast<size_t>(c.index)];
    const size_t m = s.size();
    Plain p{};
    p.peak = *std::max_element(s.begin(), s.end());

    // Quasi-peak: the recursion restarts in every measurement, the meter carries on.
    std::vector<double> qp_in;
    for (const std::vector<float>* part : {&before, &s}) {
        float q = static_cast<float>(start);
        for (const float x : *part) {
            if (x > q) {
                q = (q - x) * static_cast<float>(coef.charge) + x;
            } else {
                q = static_cast<float>(coef.discharge) * q;
            }
            qp_in.push_back(q);
        }
    }
    const std::vector<double> qp_out = testing::DirectFormOne(taps, start, qp_in);
    p.quasi_peak = *std::max_element(qp_out.end() - static_cast<long>(m), qp_out.end());

    std::vector<double> av_in(before.begin(), before.end());
    av_in.insert(av_in.end(), s.begin(), s.end());
    const std::vector<double> av_out = testing::DirectFormOne(taps, start, av_in);
    p.average = *std::max_element(av_out.end() - static_cast<long>(m), av_out.end());

    long double sum = 0;
    for (const float x : s) sum += static_cast<long double>(x) * x;
    p.rms = std::sqrt(static_cast<double>(sum / m));

    // RMS-average: interval RMS values held over their intervals, through the meter.
    const auto intervals = [chunk_len](const std::vector<float>& part) {
        std::vector<double> held;
        for (size_t k = 0; (k + 1) * chunk_len <= part.size(); ++k) {
            long double cs = 0;
            for (size_t j = k * chunk_len; j < (k + 1) * chunk_len; ++j) {
                cs += static_cast<long double>(part[j]) * part[j];
            }
            held.insert(held.end(), chunk_len, std::sqrt(static_cast<double>(cs / chunk_len)));
        }
        return held;
    };
    std::vector<double> ra_in = intervals(before);
    const std::vector<double> ra_this = intervals(s);
    ra_in.insert(ra_in.end(), ra_this.begin(), ra_this.end());
    const std::vector<double> ra_out = testing::DirectFormOne(taps, start, ra_in);
    p.rms_average =
        ra_this.empty()
            ? p.rms
            : *std::max_element(ra_out.end() - static_cast<long>(ra_this.size()), ra_out.end());
    return p;
}

std::vector<float> Column(const std::vector<float>& values, int32_t frames, int32_t b) {
    return {values.begin() + static_cast<long>(b) * frames,
            values.begin() + static_cast<long>(b + 1) * frames};
}

// Random series over two measurements in a row, with each configuration's RMS interval and a
// measurement of 2.5 intervals, so the RMS-average leaves frames out and the meter states
// carry from the first measurement into the second.
TEST(SeriesDetectors, MatchPlainComputationsOverTwoMeasurements) {
    constexpr int32_t kBins = 6;
    for (const TestConfig& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const int32_t frames = c.rms_chunk_len * 5 / 2;
        SeriesRun run(c, kBins, frames, c.rms_chunk_len);
        std::vector<float> first = testing::MagnitudeData(frames, kBins, 11u + c.index);
        std::vector<float> second = testing::MagnitudeData(frames, kBins, 21u + c.index);
        // MagnitudeData is frame-major; the run wants bin after bin.
        const auto transpose = [&](const std::vector<float>& fm) {
            std::vector<float> bm(fm.size());
            for (int32_t r = 0; r < frames; ++r) {
                for (int32_t b = 0; b < kBins; ++b) {
                    bm[static_cast<size_t>(b) * frames + r] =
                        fm[static_cast<size_t>(r) * kBins + b];
                }
            }
            return bm;
        };
        first = transpose(first);
        second = transpose(second);
        run.Run(kAllDetectors, first);
        run.Run(kAllDetectors, second);
        for (int32_t b = 0; b < kBins; ++b) {
            SCOPED_TRACE(b);
            const Plain p = PlainDetectors(c, c.rms_chunk_len, Column(first, frames, b),
                                           Column(second, frames, b));
            EXPECT_EQ(run.results.peak[b], static_cast<float>(p.peak));
            EXPECT_NEAR(run.results.quasi_peak[b], p.quasi_peak, 1e-5 * p.quasi_peak);
            EXPECT_NEAR(run.results.average[b], p.average, 1e-5 * p.average);
            EXPECT_NEAR(run.results.rms[b], p.rms, 1e-6 * p.rms);
            EXPECT_NEAR(run.results.rms_average[b], p.rms_average, 1e-5 * p.rms_average);
        }
    }
}

// The meters start in the steady state, so a series equal to the start level reads the start
// level on every detector.
TEST(SeriesDetectors, ConstantAtTheStartLevelReadsTheStartLevel) {
    for (const TestConfig& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const int32_t frames = c.rms_chunk_len * 2;
        SeriesRun run(c, 1, frames, c.rms_chunk_len);
        const double start = run.params.start_level;
        run.Run(kAllDetectors, std::vector<float>(frames, static_cast<float>(start)));
        EXPECT_EQ(run.results.peak[0], static_cast<float>(start));
        EXPECT_NEAR(run.results.quasi_peak[0], start, 1e-6 * start);
        EXPECT_NEAR(run.results.average[0], start, 1e-6 * start);
        EXPECT_NEAR(run.results.rms[0], start, 1e-6 * start);
        EXPECT_NEAR(run.results.rms_average[0], start, 1e-6 * start);
    }
}

// Below the start level nothing charges: the quasi-peak reads at most the start level (the
// meter's first outputs) and matches the plain computation.
TEST(SeriesDetectors, SeriesBelowTheStartLevelOnlyDischargesTheQuasiPeak) {
    const TestConfig& c = kConfigs[1];
    const int32_t frames = 4800;
    SeriesRun run(c, 1, frames, c.rms_chunk_len);
    const double start = run.params.start_level;
    std::vector<float> s(frames);
    for (int32_t j = 0; j < frames; ++j) s[j] = static_cast<float>(start * (0.1 + 0.05 * (j % 3)));
    run.Run(kQuasiPeakBit, s);
    const Plain p = PlainDetectors(c, c.rms_chunk_len, {}, s);
    EXPECT_LE(run.results.quasi_peak[0], static_cast<float>(start) * (1.0f + 1e-6f));
    EXPECT_NEAR(run.results.quasi_peak[0], p.quasi_peak, 1e-6 * start);
}

// A single impulse on a steady floor: the peak shows it whole; the quasi-peak and the average
// show the meter's smoothed response, above the floor but far below the impulse.
TEST(SeriesDetectors, SingleImpulseIsFullOnThePeakAndSmoothedOnTheMeters) {
    for (const TestConfig& c : kConfigs) {
        SCOPED_TRACE(c.index);
        const auto frames = static_cast<int32_t>(c.frame_rate * 0.3);
        SeriesRun run(c, 1, frames, c.rms_chunk_len);
        const double start = run.params.start_level;
        const float impulse = static_cast<float>(1000.0 * start);
        std::vector<float> s(frames, static_cast<float>(start));
        s[static_cast<size_t>(frames / 3)] = impulse;
        run.Run(kAllDetectors, s);
        EXPECT_EQ(run.results.peak[0], impulse);
        for (const float meter : {run.results.quasi_peak[0], run.results.average[0]}) {
            EXPECT_GT(meter, start);
            EXPECT_LT(meter, 0.05 * impulse);
        }
        const Plain p = PlainDetectors(c, c.rms_chunk_len, {}, s);
        EXPECT_NEAR(run.results.quasi_peak[0], p.quasi_peak, 1e-5 * p.quasi_peak);
        EXPECT_NEAR(run.results.average[0], p.average, 1e-5 * p.average);
    }
}

// Each mask writes the arrays of the detectors it selects and leaves the rest, and the meter
// states of unselected detectors, as they were. The quasi-peak alone also runs the peak.
TEST(SeriesDetectors, WriteOnlyWhatTheMaskSelects) {
    struct Case {
        uint16_t mask;
        bool peak, quasi_peak, average, rms, rms_average;
    };
    const Case cases[] = {
        {0x00, false, false, false, false, false}, {0x01, true, false, false, false, false},
        {0x02, true, true, false, false, false},   {0x04, false, false, true, false, false},
        {0x08, false, false, false, true, false},  {0x10, false, false, false, false, true},
        {0x1f, true, true, true, true, true},
    };
    const TestConfig& c = kConfigs[2];
    const int32_t frames = c.rms_chunk_len;
    const std::vector<float> s = testing::MagnitudeData(frames, 1, 5);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        SeriesRun run(c, 1, frames, c.rms_chunk_len);
        const MeterStateSet before = run.meters;
        run.Run(k.mask, s);
        const ResultArrays& r = run.results;
        EXPECT_EQ(r.peak[0] != ResultArrays::kSentinel, k.peak);
        EXPECT_EQ(r.quasi_peak[0] != ResultArrays::kSentinel, k.quasi_peak);
        EXPECT_EQ(r.average[0] != ResultArrays::kSentinel, k.average);
        EXPECT_EQ(r.rms[0] != ResultArrays::kSentinel, k.rms);
        EXPECT_EQ(r.rms_average[0] != ResultArrays::kSentinel, k.rms_average);
        EXPECT_EQ(run.meters.quasi_peak[0].z1 != before.quasi_peak[0].z1, k.quasi_peak);
        EXPECT_EQ(run.meters.average[0].z1 != before.average[0].z1, k.average);
        EXPECT_EQ(run.meters.rms_average[0].z1 != before.rms_average[0].z1, k.rms_average);
    }
}

// A measurement shorter than one RMS interval (or an interval length of 0) has no interval
// to average: the RMS-average reads the RMS over all frames, and its meter stays as it was.
TEST(SeriesDetectors, RmsAverageWithoutACompleteIntervalIsTheRmsOverAllFrames) {
    const TestConfig& c = kConfigs[0];
    for (const int32_t chunk_len : {2400, 0}) {
        SCOPED_TRACE(chunk_len);
        const int32_t frames = 1000;  // about 42 ms in configuration 0
        SeriesRun run(c, 1, frames, chunk_len);
        ASSERT_EQ(UsedRmsChunks(run.params), 0);
        const MeterState before = run.meters.rms_average[0];
        run.Run(kRmsBit | kRmsAverageBit, testing::MagnitudeData(frames, 1, 9));
        EXPECT_EQ(run.results.rms_average[0], run.results.rms[0]);
        EXPECT_EQ(run.meters.rms_average[0].z1, before.z1);
        EXPECT_EQ(run.meters.rms_average[0].z2, before.z2);
    }
}

// The frames after the last complete interval do not count.
TEST(SeriesDetectors, RmsAverageLeavesOutTheFramesAfterTheLastInterval) {
    const TestConfig& c = kConfigs[2];
    const int32_t chunk_len = c.rms_chunk_len;
    std::vector<float> s = testing::MagnitudeData(2 * chunk_len, 1, 3);
    SeriesRun exact(c, 1, 2 * chunk_len, chunk_len);
    exact.Run(kRmsAverageBit, s);
    s.insert(s.end(), chunk_len - 1, 1000.0f);  // not a whole interval
    SeriesRun longer(c, 1, 3 * chunk_len - 1, chunk_len);
    longer.Run(kRmsAverageBit, s);
    EXPECT_EQ(longer.results.rms_average[0], exact.results.rms_average[0]);
}

}  // namespace
}  // namespace zum::engine
