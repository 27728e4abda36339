#include "engine/timed_reduction.h"

#include <chrono>

namespace zum::engine {
double ElapsedMs(std::chrono::steady_clock::time_point start) {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - start;
    return static_cast<double>(static_cast<float>(elapsed.count()));
}

std::chrono::steady_clock::time_point FinishDetectorsWithTimingLines(EngineState& engine,
                                                                     platform::Console& console) {
    console.Printf("Processing\n");
    const auto start = std::chrono::steady_clock::now();
    engine.FlushDetectors();
    console.Printf("Fine Matrice: %f ms\n", ElapsedMs(start));
    engine.FinishDetectors();
    console.Printf("Fine Detectors: %f ms\n", ElapsedMs(start));
    return start;
}

}  // namespace zum::engine
