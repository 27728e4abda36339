#include "engine/detectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zum::engine {

int32_t UsedRmsChunks(const DetectorParams& params) {
    if (params.rms_chunk_len <= 0 || params.rms_chunk_count <= 0 || params.frames <= 0) return 0;
    return std::min(params.rms_chunk_count, params.frames / params.rms_chunk_len);
}

}  // namespace zum::engine
