// The end of a complete measurement's detector work, with its timing lines.
//
// The sweep and the fixed list begin their completion step the same way: "Processing", the
// frames still in the detectors' tile through the detectors, "Fine Matrice: <ms> ms", the
// results and meter states written, "Fine Detectors: <ms> ms" (times since "Processing", in
// single precision). With no configuration in force the results stay as they are. The step's last
// line, "Fine Processing", counts from the same start. Acquisition thread, under EngineMutex.
#pragma once

#include <chrono>

#include "engine/engine_state.h"
#include "platform/console.h"

namespace zum::engine {

// Returns the time of "Processing", from which the timing lines count.
std::chrono::steady_clock::time_point FinishDetectorsWithTimingLines(EngineState& engine,
                                                                     platform::Console& console);

// Milliseconds since `start`, rounded to single precision as the timing lines show them.
double ElapsedMs(std::chrono::steady_clock::time_point start);

}  // namespace zum::engine
