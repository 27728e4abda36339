// The streaming detectors (frame by frame through a tile, detectors across bins) against the
// batch detectors on the whole measurement: bit-identical results and meter states per bin,
// for every configuration, mask and instruction set, at measurement lengths and tile sizes
// around the tile and interval boundaries, over two measurements in a row.
#include "engine/streaming_detectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "engine/detectors.h"
#include "engine_test_support.h"
#include "reference/batch_detectors.h"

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

std::vector<DetectorIsa> AvailableIsas() {
    std::vector<DetectorIsa> isas{DetectorIsa::kBaseline};
    if (DetectorIsaAvailable(DetectorIsa::kAvx2)) isas.push_back(DetectorIsa::kAvx2);
    return isas;
}

// One configuration measured by the batch detectors and by the streaming ones with every
// available instruction set, side by side, each with its own results and meter states.
class BothArrangements {
  public:
    BothArrangements(const TestConfig& c, int32_t frames, int32_t chunk_len, int32_t tile_rows)
        : config_(c),
          frames_(frames),
          map_(testing::MakeBinMap(c.fft_length, c.bin_count)),
          series_(c.bin_count) {
        params_ = testing::ParamsOf(c, frames, chunk_len);
        for (const DetectorIsa isa : AvailableIsas()) {
            fused_.emplace_back(c.bin_count);
            fused_.back().isa = isa;
            EXPECT_TRUE(fused_.back().detectors.Allocate(c.bin_count, tile_rows));
        }
        for (Side* side : Sides()) side->meters.Reset(params_.taps, params_.start_level);
    }

    // One measurement of `mask` on `matrix` (frames x N): the batch detectors on all of it,
    // the streaming ones fed frame by frame through the bin map, as the frame assembly does.
    void Measure(uint16_t mask, const std::vector<float>& matrix) {
        DetectorParams p = params_;
        p.mask = mask;
        p.meters = &series_.meters;
        p.results = series_.results.View();
        testing::RunBatchDetectors(p, matrix, config_.fft_length, map_);

        for (Side& fused : fused_) {
            p.meters = &fused.meters;
            p.results = fused.results.View();
            StreamingDetectors& d = fused.detectors;
            d.Configure(p, fused.isa);
            d.Begin();
            for (int32_t r = 0; r < frames_; ++r) {
                float* row = d.Row();
                for (int32_t b = 0; b < config_.bin_count; ++b) {
                    row[b] = matrix[static_cast<size_t>(r) * config_.fft_length +
                                    static_cast<size_t>(map_[static_cast<size_t>(b)])];
                }
                d.RowDone();
                if (d.TileFull()) d.Flush();
            }
            d.Flush();
            ASSERT_EQ(d.FramesDone(), frames_);
            d.Finish();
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
        StreamingDetectors detectors;  // streaming sides only
        DetectorIsa isa = DetectorIsa::kBaseline;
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
    std::deque<Side> fused_;
};

TEST(StreamingDetectors, AreBitIdenticalToTheBatchDetectors) {
    struct Case {
        int config;
        int32_t frames;
        int32_t chunk_len;
        int32_t tile_rows;
    };
    const Case cases[] = {
        {0, 150, 40, 16},     // intervals end inside tiles, a part tile last
        {0, 1, 2400, 16},     // FramesPerMeasurement 1: no interval
        {1, 64, 64, 64},      // exactly one tile and one interval
        {1, 130, 0, 32},      // no interval length at all
        {2, 1000, 333, 256},  // three intervals and a frame left over
        {2, 777, 100, 24},    // intervals across tiles both ways, seven left over
    };
    const uint16_t masks[] = {0x1f, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x12, 0x0c};
    for (const Case& k : cases) {
        const TestConfig& c = kConfigs[k.config];
        const std::vector<float> matrices[2] = {
            testing::MagnitudeData(k.frames, c.fft_length, 100u + k.config),
            testing::MagnitudeData(k.frames, c.fft_length, 200u + k.config)};
        for (const uint16_t mask : masks) {
            SCOPED_TRACE(::testing::Message()
                         << "config " << k.config << " frames " << k.frames << " interval "
                         << k.chunk_len << " tile " << k.tile_rows << " mask " << mask);
            BothArrangements both(c, k.frames, k.chunk_len, k.tile_rows);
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
