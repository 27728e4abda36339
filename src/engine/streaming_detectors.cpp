#include "engine/streaming_detectors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

// The vector helpers below are always inlined into the pass that uses them and never called
// across a function boundary, so the calling convention for vector return values (which
// differs with and without AVX) never comes into play; arguments go by reference.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zum::engine {
namespace {

// Eight bins side by side (streaming_pass.inc gives them register-sized vector types per
// build); with AVX2 every double operation then runs as two independent halves.
typedef float F4 __attribute__((vector_size(16)));  // half of the AVX2 float vector

constexpr int32_t kLanes = 8;
constexpr int32_t kBlock = StreamingDetectors::kBlockBins;
constexpr int kFloatLaneCount = StreamingDetectors::kFloatLanes;
constexpr int kDoubleLaneCount = StreamingDetectors::kDoubleLanes;
static_assert(kBlock % kLanes == 0);

constexpr float kMinusInfF = -std::numeric_limits<float>::infinity();
constexpr double kMinusInfD = -std::numeric_limits<double>::infinity();

// Arrays of the lane state, each kBlock long.
enum FloatLane { kPeak, kCharge };
enum DoubleLane {
    kQpZ1,
    kQpZ2,
    kQpMax,
    kAvZ1,
    kAvZ2,
    kAvMax,
    kSum,
    kIntervalSum,
    kRaZ1,
    kRaZ2,
    kRaMax,
    kRaInput,
};
static_assert(kRaInput + 1 == kDoubleLaneCount);
static_assert(kCharge + 1 == kFloatLaneCount);

// What a pass computes, fixed at compile time: kQp quasi-peak, kAv average, kRms the sum of
// squares (RMS, and the RMS-average's fallback), kRa the RMS-average intervals. The peak
// always runs; it is stored when the mask asks.
template <bool kQpSel, bool kAvSel, bool kRmsSel, bool kRaSel>
struct Kind {
    static constexpr bool kQp = kQpSel;
    static constexpr bool kAv = kAvSel;
    static constexpr bool kRms = kRmsSel;
    static constexpr bool kRa = kRaSel;
};

// Where a pass reads and keeps its state.
struct PassArrays {
    const float* tile = nullptr;
    size_t stride = 0;
    int32_t bin_count = 0;
    float* float_lanes = nullptr;
    double* double_lanes = nullptr;
};

using PassFn = void (*)(const DetectorParams&, const PassArrays&, int32_t, int32_t, int64_t,
                        int32_t);

// Table index of a detector selection: quasi-peak 1, average 2, sum of squares 4, RMS-average 8.
int PassIndex(uint16_t mask) {
    int index = 0;
    if ((mask & kQuasiPeakBit) != 0) index |= 1;
    if ((mask & kAverageBit) != 0) index |= 2;
    if ((mask & (kRmsBit | kRmsAverageBit)) != 0) index |= 4;
    if ((mask & kRmsAverageBit) != 0) index |= 8;
    return index;
}

#define ZUM_LANE_INLINE inline __attribute__((always_inline))

}  // namespace

// The baseline build of the pass.
namespace detector_baseline {
namespace {
#define ZUM_DETECTOR_AVX2 0
#include "engine/streaming_pass.inc"
#undef ZUM_DETECTOR_AVX2
}  // namespace
}  // namespace detector_baseline

// The AVX2 build: every function of the pass compiled for AVX2, run only on processors that
// report it. Functions from outside (the standard library's) keep their baseline code.
#if defined(__x86_64__)
#define ZUM_DETECTOR_HAVE_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace detector_avx2 {
namespace {
#define ZUM_DETECTOR_AVX2 1
#include "engine/streaming_pass.inc"
#undef ZUM_DETECTOR_AVX2
}  // namespace
}  // namespace detector_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
#define ZUM_DETECTOR_HAVE_AVX2 0
#endif

bool DetectorIsaAvailable(DetectorIsa isa) {
    switch (isa) {
        case DetectorIsa::kBaseline:
            return true;
        case DetectorIsa::kAvx2:
#if ZUM_DETECTOR_HAVE_AVX2
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

DetectorIsa BestDetectorIsa() {
    return DetectorIsaAvailable(DetectorIsa::kAvx2) ? DetectorIsa::kAvx2 : DetectorIsa::kBaseline;
}

bool StreamingDetectors::Allocate(int32_t bin_count, int32_t tile_capacity,
                                  BufferAllocator& allocator) {
    Reset();
    if (bin_count <= 0 || tile_capacity <= 0) return false;
    const int32_t tile_rows = tile_capacity;
    const int32_t blocks = (bin_count + kBlock - 1) / kBlock;
    const size_t lanes = static_cast<size_t>(blocks) * kBlock;
    if (!tile_.Allocate(lanes * static_cast<size_t>(tile_rows), allocator) ||
        !float_lanes_.Allocate(lanes * kFloatLaneCount, allocator) ||
        !double_lanes_.Allocate(lanes * kDoubleLaneCount, allocator)) {
        Reset();
        return false;
    }
    // The lanes past the last bin run on zeros; the frame assembly never writes them.
    std::fill_n(tile_.data(), tile_.size(), 0.0f);
    std::fill_n(float_lanes_.data(), float_lanes_.size(), 0.0f);
    std::fill_n(double_lanes_.data(), double_lanes_.size(), 0.0);
    bin_count_ = bin_count;
    blocks_ = blocks;
    stride_ = static_cast<int32_t>(lanes);
    tile_rows_ = tile_rows;
    tile_capacity_ = tile_rows;
    rows_ = 0;
    frames_done_ = 0;
    return true;
}

void StreamingDetectors::SetTileRows(int32_t rows) {
    tile_rows_ = std::clamp(rows, std::min(int32_t{1}, tile_capacity_), tile_capacity_);
    rows_ = 0;
}

void StreamingDetectors::Reset() {
    tile_.Reset();
    float_lanes_.Reset();
    double_lanes_.Reset();
    bin_count_ = 0;
    blocks_ = 0;
    stride_ = 0;
    tile_rows_ = 0;
    tile_capacity_ = 0;
    rows_ = 0;
    frames_done_ = 0;
}

void StreamingDetectors::Configure(const DetectorParams& params, DetectorIsa isa) {
    params_ = params;
    isa_ = DetectorIsaAvailable(isa) ? isa : DetectorIsa::kBaseline;
    rows_ = 0;
    frames_done_ = 0;
}

void StreamingDetectors::Begin() {
    rows_ = 0;
    frames_done_ = 0;
    if (!Ready()) return;
    const DetectorParams& p = params_;
    const uint16_t mask = p.mask;
    const bool qp = (mask & kQuasiPeakBit) != 0 && p.meters != nullptr;
    const bool av = (mask & kAverageBit) != 0 && p.meters != nullptr;
    const bool ra = (mask & kRmsAverageBit) != 0 && p.meters != nullptr;
    const float start_level = static_cast<float>(p.start_level);
    for (int32_t k = 0; k < blocks_; ++k) {
        float* fl = float_lanes_.data() + static_cast<size_t>(k) * kFloatLaneCount * kBlock;
        double* dl = double_lanes_.data() + static_cast<size_t>(k) * kDoubleLaneCount * kBlock;
        const auto lane_f = [fl](int which) { return fl + static_cast<size_t>(which) * kBlock; };
        const auto lane_d = [dl](int which) { return dl + static_cast<size_t>(which) * kBlock; };
        for (int32_t i = 0; i < kBlock; ++i) {
            const int32_t b = k * kBlock + i;
            const bool real = b < bin_count_;
            const auto bs = static_cast<size_t>(b);
            // Padding lanes run on zeros from zero states and are never stored.
            const MeterState qs = (qp && real) ? p.meters->quasi_peak[bs] : MeterState{};
            const MeterState as = (av && real) ? p.meters->average[bs] : MeterState{};
            const MeterState rs = (ra && real) ? p.meters->rms_average[bs] : MeterState{};
            lane_f(kPeak)[i] = kMinusInfF;
            lane_f(kCharge)[i] = start_level;
            lane_d(kQpZ1)[i] = qs.z1;
            lane_d(kQpZ2)[i] = qs.z2;
            lane_d(kQpMax)[i] = kMinusInfD;
            lane_d(kAvZ1)[i] = as.z1;
            lane_d(kAvZ2)[i] = as.z2;
            lane_d(kAvMax)[i] = kMinusInfD;
            lane_d(kSum)[i] = 0.0;
            lane_d(kIntervalSum)[i] = 0.0;
            lane_d(kRaZ1)[i] = rs.z1;
            lane_d(kRaZ2)[i] = rs.z2;
            lane_d(kRaMax)[i] = kMinusInfD;
            lane_d(kRaInput)[i] = 0.0;
        }
    }
}

void StreamingDetectors::AdvanceBlocks(int32_t first_block, int32_t end_block) {
    if (rows_ <= 0 || (params_.mask & kAllDetectors) == 0) return;
    first_block = std::max(first_block, int32_t{0});
    end_block = std::min(end_block, blocks_);
    if (first_block >= end_block) return;
    const PassArrays arrays{tile_.data(), static_cast<size_t>(stride_), bin_count_,
                            float_lanes_.data(), double_lanes_.data()};
    const int index = PassIndex(params_.mask);
#if ZUM_DETECTOR_HAVE_AVX2
    if (isa_ == DetectorIsa::kAvx2) {
        detector_avx2::kPasses[static_cast<size_t>(index)](params_, arrays, first_block, end_block,
                                                           frames_done_, rows_);
        return;
    }
#endif
    detector_baseline::kPasses[static_cast<size_t>(index)](params_, arrays, first_block, end_block,
                                                           frames_done_, rows_);
}

void StreamingDetectors::CommitRows() {
    frames_done_ += rows_;
    rows_ = 0;
}

void StreamingDetectors::Flush() {
    AdvanceBlocks(0, blocks_);
    CommitRows();
}

void StreamingDetectors::FinishBlocks(int32_t first_block, int32_t end_block) {
    const DetectorParams& p = params_;
    const uint16_t mask = p.mask;
    if (!Ready() || (mask & kAllDetectors) == 0 || frames_done_ <= 0) return;
    const int32_t ra_chunks = UsedRmsChunks(p);
    const double m = static_cast<double>(frames_done_);
    first_block = std::max(first_block, int32_t{0});
    end_block = std::min(end_block, blocks_);
    for (int32_t k = first_block; k < end_block; ++k) {
        const float* fl = float_lanes_.data() + static_cast<size_t>(k) * kFloatLaneCount * kBlock;
        const double* dl =
            double_lanes_.data() + static_cast<size_t>(k) * kDoubleLaneCount * kBlock;
        const auto lane_f = [fl](int which) { return fl + static_cast<size_t>(which) * kBlock; };
        const auto lane_d = [dl](int which) { return dl + static_cast<size_t>(which) * kBlock; };
        const int32_t bins = std::min(kBlock, bin_count_ - k * kBlock);
        for (int32_t i = 0; i < bins; ++i) {
            const int32_t b = k * kBlock + i;
            const auto bs = static_cast<size_t>(b);
            if (PeakRuns(mask)) p.results.peak[b] = lane_f(kPeak)[i];
            if ((mask & kQuasiPeakBit) != 0) {
                p.results.quasi_peak[b] = static_cast<float>(lane_d(kQpMax)[i]);
                p.meters->quasi_peak[bs] = MeterState{lane_d(kQpZ1)[i], lane_d(kQpZ2)[i]};
            }
            if ((mask & kAverageBit) != 0) {
                p.results.average[b] = static_cast<float>(lane_d(kAvMax)[i]);
                p.meters->average[bs] = MeterState{lane_d(kAvZ1)[i], lane_d(kAvZ2)[i]};
            }
            if ((mask & (kRmsBit | kRmsAverageBit)) != 0) {
                const double rms = std::sqrt(lane_d(kSum)[i] / m);
                if ((mask & kRmsBit) != 0) p.results.rms[b] = static_cast<float>(rms);
                if ((mask & kRmsAverageBit) != 0 && ra_chunks == 0) {
                    p.results.rms_average[b] = static_cast<float>(rms);
                }
            }
            if ((mask & kRmsAverageBit) != 0 && ra_chunks > 0) {
                p.results.rms_average[b] = static_cast<float>(lane_d(kRaMax)[i]);
                p.meters->rms_average[bs] = MeterState{lane_d(kRaZ1)[i], lane_d(kRaZ2)[i]};
            }
        }
    }
}

}  // namespace zum::engine
