#include "engine/fused_detectors.h"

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

// Eight bins side by side (fused_pass.inc gives them register-sized vector types per build);
// with AVX2 every double operation then runs as two independent halves.
typedef float F4 __attribute__((vector_size(16)));  // half of the AVX2 float vector

constexpr int32_t kLanes = 8;
constexpr int32_t kBlock = FusedScratch::kBlockBins;
constexpr int32_t kPrefetchRows = 32;  // how far ahead the gather asks for matrix rows
constexpr int kPrefetchLocality = 3;   // into the first-level cache
constexpr int32_t kFloatsPerLine = 16;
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
static_assert(kRaInput + 1 == FusedScratch::kDoubleLanes);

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

using PassFn = void (*)(const DetectorParams&, const MatrixInput&, int32_t, int32_t, FusedScratch&);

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
namespace fused_baseline {
namespace {
#define ZUM_FUSED_AVX2 0
#include "engine/fused_pass.inc"
#undef ZUM_FUSED_AVX2
}  // namespace
}  // namespace fused_baseline

// The AVX2 build: every function of the pass compiled for AVX2, run only on processors that
// report it. Functions from outside (the standard library's) keep their baseline code.
#if defined(__x86_64__)
#define ZUM_FUSED_HAVE_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace fused_avx2 {
namespace {
#define ZUM_FUSED_AVX2 1
#include "engine/fused_pass.inc"
#undef ZUM_FUSED_AVX2
}  // namespace
}  // namespace fused_avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
#define ZUM_FUSED_HAVE_AVX2 0
#endif

bool FusedIsaAvailable(FusedIsa isa) {
    switch (isa) {
        case FusedIsa::kBaseline:
            return true;
        case FusedIsa::kAvx2:
#if ZUM_FUSED_HAVE_AVX2
            return __builtin_cpu_supports("avx2") != 0;
#else
            return false;
#endif
    }
    return false;
}

FusedIsa BestFusedIsa() {
    return FusedIsaAvailable(FusedIsa::kAvx2) ? FusedIsa::kAvx2 : FusedIsa::kBaseline;
}

int32_t FusedScratch::TileRows(int32_t bins) {
    const int32_t blocks = std::max((bins + kBlockBins - 1) / kBlockBins, int32_t{1});
    return std::clamp(kTileFloats / (blocks * kBlockBins), kMinTileRows, kMaxTileRows);
}

bool FusedScratch::Allocate(int32_t max_bins, BufferAllocator& allocator) {
    Reset();
    const int32_t bins = std::max(max_bins, int32_t{1});
    const size_t blocks = static_cast<size_t>((bins + kBlockBins - 1) / kBlockBins);
    const size_t lanes = blocks * kBlockBins;
    // Enough for TileRows(n) rows of every block of any n <= max_bins bins.
    const size_t tile_floats = std::max(static_cast<size_t>(kTileFloats), lanes * kMinTileRows);
    if (tile.Allocate(tile_floats, allocator) &&
        float_lanes.Allocate(lanes * kFloatLanes, allocator) &&
        double_lanes.Allocate(lanes * kDoubleLanes, allocator) &&
        runs.Allocate(static_cast<size_t>(bins) * 3, allocator)) {
        capacity_bins = bins;
        return true;
    }
    Reset();
    return false;
}

void FusedScratch::Reset() {
    capacity_bins = 0;
    tile.Reset();
    float_lanes.Reset();
    double_lanes.Reset();
    runs.Reset();
}

void RunFusedDetectors(const DetectorParams& params, const MatrixInput& input, int32_t first,
                       int32_t count, FusedScratch& scratch, FusedIsa isa) {
    if (count <= 0 || params.frames <= 0 || (params.mask & kAllDetectors) == 0) return;
    if (count > scratch.capacity_bins) return;  // scratch made for fewer bins: nothing to run in
    const int index = PassIndex(params.mask);
#if ZUM_FUSED_HAVE_AVX2
    if (isa == FusedIsa::kAvx2) {
        fused_avx2::kPasses[static_cast<size_t>(index)](params, input, first, count, scratch);
        return;
    }
#else
    (void)isa;
#endif
    fused_baseline::kPasses[static_cast<size_t>(index)](params, input, first, count, scratch);
}

}  // namespace zum::engine
