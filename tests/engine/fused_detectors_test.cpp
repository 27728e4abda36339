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

// One configuration measured by both arrangements side by side, each with its own results
// and meter states, from the same matrix.
class BothArrangements {
  public:
    BothArrangements(const TestConfig& c, int32_t frames, int32_t chunk_len)
        : config_(c),
          frames_(frames),
          map_(testing::MakeBinMap(c.fft_length, c.bin_count)),
          series_meters_(c.bin_count),
          fused_meters_(c.bin_count),
          series_results_(c.bin_count),
          fused_results_(c.bin_count) {
        params_.frames = frames;
        params_.rms_chunk_len = chunk_len;
        params_.rms_chunk_count = chunk_len > 0 ? frames / chunk_len : 0;
        params_.start_level = testing::StartLevel();
        params_.qp = testing::QpOf(c.index);
        params_.taps = kMeterTaps[static_cast<size_t>(c.index)];
        series_meters_.Reset(params_.taps, params_.start_level);
        fused_meters_.Reset(params_.taps, params_.start_level);
        series_.Allocate(c.bin_count, frames);
        fused_scratch_.Allocate(c.bin_count, BufferAllocator::Heap());
    }

    // One measurement of `mask` on fresh data. The fused pass runs worker by worker over the
    // pools' split, so blocks start at odd bins and one block holds the bin map's wrap.
    void Measure(uint16_t mask, FusedIsa isa, uint32_t seed) {
        const std::vector<float> matrix = testing::MagnitudeData(frames_, config_.fft_length, seed);
        for (int32_t b = 0; b < config_.bin_count; ++b) {
            float* s = series_.Series(b);
            for (int32_t r = 0; r < frames_; ++r) {
                s[r] = matrix[static_cast<size_t>(r) * config_.fft_length + map_[b]];
            }
        }
        DetectorParams p = params_;
        p.mask = mask;
        p.meters = &series_meters_;
        p.results = series_results_.View();
        SeriesScratch scratch;
        ASSERT_EQ(scratch.Allocate(p, BufferAllocator::Heap()), 0);
        RunSeriesDetectors(p, series_, 0, config_.bin_count, scratch);

        p.meters = &fused_meters_;
        p.results = fused_results_.View();
        const MatrixInput input{matrix.data(), config_.fft_length, map_.data()};
        for (int k = 0; k < kWorkersPerPool; ++k) {
            const BinRange bins = WorkerBins(config_.bin_count, k);
            RunFusedDetectors(p, input, bins.first, bins.count, fused_scratch_, isa);
        }
    }

    void ExpectIdentical() const {
        EXPECT_TRUE(SameBits(series_results_.peak, fused_results_.peak));
        EXPECT_TRUE(SameBits(series_results_.quasi_peak, fused_results_.quasi_peak));
        EXPECT_TRUE(SameBits(series_results_.average, fused_results_.average));
        EXPECT_TRUE(SameBits(series_results_.rms, fused_results_.rms));
        EXPECT_TRUE(SameBits(series_results_.rms_average, fused_results_.rms_average));
        EXPECT_TRUE(SameBits(series_meters_.quasi_peak, fused_meters_.quasi_peak));
        EXPECT_TRUE(SameBits(series_meters_.average, fused_meters_.average));
        EXPECT_TRUE(SameBits(series_meters_.rms_average, fused_meters_.rms_average));
    }

    // Whether the last measurement wrote anything, so that identity is not that of two
    // untouched arrays.
    bool Wrote(uint16_t mask) const {
        const auto written = [](const std::vector<float>& v) {
            return v[0] != ResultArrays::kSentinel && v.back() != ResultArrays::kSentinel;
        };
        return (mask == 0) || written(fused_results_.peak) || written(fused_results_.average) ||
               written(fused_results_.rms) || written(fused_results_.rms_average);
    }

  private:
    const TestConfig config_;
    const int32_t frames_;
    const std::vector<int32_t> map_;
    DetectorParams params_;
    BinSeries series_;
    FusedScratch fused_scratch_;
    MeterStateSet series_meters_, fused_meters_;
    ResultArrays series_results_, fused_results_;
};

std::vector<FusedIsa> AvailableIsas() {
    std::vector<FusedIsa> isas{FusedIsa::kBaseline};
    if (FusedIsaAvailable(FusedIsa::kAvx2)) isas.push_back(FusedIsa::kAvx2);
    return isas;
}

TEST(FusedDetectors, AreBitIdenticalToTheSeriesDetectors) {
    struct Case {
        int config;
        int32_t frames;
        int32_t chunk_len;
    };
    const Case cases[] = {
        {0, 300, 100},  // intervals end inside tiles; 4 frames after the last tile
        {0, 1, 2400},   // FramesPerMeasurement 1: no interval
        {1, 64, 64},    // exactly one tile and one interval
        {1, 130, 0},    // no interval length at all
        {2, 1000, 333},  // three intervals and a frame left over
    };
    const uint16_t masks[] = {0x1f, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x12, 0x0c};
    uint32_t seed = 100;
    for (const FusedIsa isa : AvailableIsas()) {
        for (const Case& k : cases) {
            for (const uint16_t mask : masks) {
                SCOPED_TRACE(::testing::Message()
                             << "isa " << static_cast<int>(isa) << " config " << k.config
                             << " frames " << k.frames << " interval " << k.chunk_len << " mask "
                             << mask);
                BothArrangements both(kConfigs[k.config], k.frames, k.chunk_len);
                for (int measurement = 0; measurement < 2; ++measurement) {
                    both.Measure(mask, isa, ++seed);
                    ASSERT_TRUE(both.Wrote(mask));
                    both.ExpectIdentical();
                }
            }
        }
    }
}

}  // namespace
}  // namespace zum::engine
