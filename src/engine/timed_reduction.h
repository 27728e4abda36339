// The reduction of a complete measurement on the two worker pools, with its timing lines.
//
// The sweep and the fixed list begin their completion step the same way: "Processing", the
// gather pool, "Fine Matrice: <ms> ms", the detector pool, "Fine Detectors: <ms> ms" (times
// since "Processing", in single precision). A pool that refuses (no configuration) leaves
// the results as they are. The step's last line, "Fine Processing", counts from the same
// start. Acquisition thread, under EngineMutex.
#pragma once

#include <chrono>

#include "engine/engine_state.h"
#include "platform/console.h"

namespace zum::engine {

// Returns the time of "Processing", from which the timing lines count.
std::chrono::steady_clock::time_point ReduceOnPoolsWithTimingLines(EngineState& engine,
                                                                   platform::Console& console);

// Milliseconds since `start`, rounded to single precision as the timing lines show them.
double ElapsedMs(std::chrono::steady_clock::time_point start);

}  // namespace zum::engine
