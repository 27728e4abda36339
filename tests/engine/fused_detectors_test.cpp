// The fused arrangement (gather in tiles, detectors across bins) against the series
// arrangement: bit-identical results and meter states per bin, for every configuration, mask
// and instruction set, at measurement lengths around the tile and interval boundaries, over
// two measurements in a row.
#include "engine/fused_detectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/bin_series.h"
#include "engine/detectors.h"
#include "engine/worker_pools.h"
#include "engine_test_support.h"

namespace zum::engine {
namespace {

using testing::kConfigs;
using testing::ResultArrays;
using testing::TestConfig;

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool SameBits(const std::vector<MeterState>& a, const std::vector<MeterState>& b) {
    return a.size() == b.size() &&
           std::memcmp(a.data(), b.data(), a.size() * sizeof(MeterState)) == 0;
}

std::vector<FusedIsa> AvailableIsas() {
    std::vector<FusedIsa> isas{FusedIsa::kBaseline};
    if (FusedIsaAvailable(FusedIsa::kAvx2)) isas.push_back(FusedIsa::kAvx2);
    return isas;
}

// One configuration measured by the series arrangement and by the fused one with every
// available instruction set, side by side, each with its own results and meter states.
class BothArrangements {
  public:
    BothArrangements(const TestConfig& c, int32_t frames, int32_t chunk_len)
        : config_(c),
          frames_(frames),
          map_(testing::MakeBinMap(c.fft_length, c.bin_count)),
          series_(c.bin_count) {
        params_.frames = frames;
        params_.rms_chunk_len = chunk_len;
        params_.rms_chunk_count = chunk_len > 0 ? frames / chunk_len : 0;
        params_.start_level = testing::StartLevel();
        params_.qp = testing::QpOf(c.index);
        params_.taps = kMeterTaps[static_cast<size_t>(c.index)];
        series_.table.Allocate(c.bin_count, frames);
        for (const FusedIsa isa : AvailableIsas()) {
            fused_.emplace_back(c.bin_count);
            fused_.back().isa = isa;
            fused_.back().scratch.Allocate(c.bin_count, BufferAllocator::Heap());
        }
        for (Side* side : Sides()) side->meters.Reset(params_.taps, params_.start_level);
    }

    // One measurement of `mask` on `matrix` (frames x N). The fused pass runs worker by worker
    // over the pools' split, so blocks start at odd bins and one block holds the bin map's wrap.
    void Measure(uint16_t mask, const std::vector<float>& matrix) {
        for (int32_t b = 0; b < config_.bin_count; ++b) {
            float* s = series_.table.Series(b);
            for (int32_t r = 0; r < frames_; ++r) {
                s[r] = matrix[static_cast<size_t>(r) * config_.fft_length + map_[b]];
            }
        }
        DetectorParams p = params_;
        p.mask = mask;
        p.meters = &series_.meters;
        p.results = series_.results.View();
        SeriesScratch scratch;
        ASSERT_EQ(scratch.Allocate(p, BufferAllocator::Heap()), 0);
        RunSeriesDetectors(p, series_.table, 0, config_.bin_count, scratch);

        const MatrixInput input{matrix.data(), config_.fft_length, map_.data()};
        for (Side& fused : fused_) {
            p.meters = &fused.meters;
            p.results = fused.results.View();
            for (int k = 0; k < kWorkersPerPool; ++k) {
                const BinRange bins = WorkerBins(config_.bin_count, k);
                RunFusedDetectors(p, input, bins.first, bins.count, fused.scratch, fused.isa);
            }
        }
    }

    void ExpectIdentical() const {
        for (const Side& f : fused_) {
            SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(f.isa));
            const Side& s = series_;
            EXPECT_TRUE(SameBits(s.results.peak, f.results.peak));
            EXPECT_TRUE(SameBits(s.results.quasi_peak, f.results.quasi_peak));
            EXPECT_TRUE(SameBits(s.results.average, f.results.average));
            EXPECT_TRUE(SameBits(s.results.rms, f.results.rms));
            EXPECT_TRUE(SameBits(s.results.rms_average, f.results.rms_average));
            EXPECT_TRUE(SameBits(s.meters.quasi_peak, f.meters.quasi_peak));
            EXPECT_TRUE(SameBits(s.meters.average, f.meters.average));
            EXPECT_TRUE(SameBits(s.meters.rms_average, f.meters.rms_average));
        }
    }

    // Whether the last measurement wrote what `mask` selects, so that identity is not that of
    // two untouched arrays.
    bool Wrote(uint16_t mask) const {
        const auto written = [](const std::vector<float>& v) {
            return v.front() != ResultArrays::kSentinel && v.back() != ResultArrays::kSentinel;
        };
        const ResultArrays& r = series_.results;
        return (!PeakRuns(mask) || written(r.peak)) &&
               ((mask & kQuasiPeakBit) == 0 || written(r.quasi_peak)) &&
               ((mask & kAverageBit) == 0 || written(r.average)) &&
               ((mask & kRmsBit) == 0 || written(r.rms)) &&
               ((mask & kRmsAverageBit) == 0 || written(r.rms_average));
    }

  private:
    struct Side {
        explicit Side(int32_t bins) : meters(bins), results(bins) {}
        MeterStateSet meters;
        ResultArrays results;
        BinSeries table;       // series side only
        FusedScratch scratch;  // fused sides only
        FusedIsa isa = FusedIsa::kBaseline;
    };
    std::vector<Side*> Sides() {
        std::vector<Side*> sides{&series_};
        for (Side& f : fused_) sides.push_back(&f);
        return sides;
    }

    const TestConfig config_;
    const int32_t frames_;
    const std::vector<int32_t> map_;
    DetectorParams params_;
    Side series_;
    std::vector<Side> fused_;
};

TEST(FusedDetectors, AreBitIdenticalToTheSeriesDetectors) {
    struct Case {
        int config;
        int32_t frames;
        int32_t chunk_len;
    };
    const Case cases[] = {
        {0, 150, 40},    // intervals end inside tiles (42 rows for 753 bins), a part tile last
        {0, 1, 2400},    // FramesPerMeasurement 1: no interval
        {1, 64, 64},     // exactly one tile and one interval
        {1, 130, 0},     // no interval length at all
        {2, 1000, 333},  // three intervals and a frame left over
    };
    const uint16_t masks[] = {0x1f, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x12, 0x0c};
    for (const Case& k : cases) {
        const TestConfig& c = kConfigs[k.config];
        const std::vector<float> matrices[2] = {
            testing::MagnitudeData(k.frames, c.fft_length, 100u + k.config),
            testing::MagnitudeData(k.frames, c.fft_length, 200u + k.config)};
        for (const uint16_t mask : masks) {
            SCOPED_TRACE(::testing::Message() << "config " << k.config << " frames " << k.frames
                                              << " interval " << k.chunk_len << " mask " << mask);
            BothArrangements both(c, k.frames, k.chunk_len);
            for (const std::vector<float>& matrix : matrices) {
                both.Measure(mask, matrix);
                ASSERT_TRUE(both.Wrote(mask));
                both.ExpectIdentical();
            }
        }
    }
}

}  // namespace
}  // namespace zum::engine
