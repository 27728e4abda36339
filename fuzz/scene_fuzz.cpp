// Fuzz target: the reader of the simulated receiver's scene file.
//
// The input is the file's text. The reader must always return a scene (problems are
// printed and skipped), never throw or crash, and every number it keeps must be one the
// synthesiser can work with: finite, tone frequencies and pulse rates above 0, pulse rates
// at most 1 MHz, impulse areas above 0, a noise figure of at least 0 dB and a ripple period
// above 0.
#include <cmath>
#include <cstdint>
#include <string_view>

#include "fuzz_target.h"
#include "platform/console.h"
#include "sim/scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zum::platform::Console console(zum::platform::Console::Mode::kCapture);
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zum::sim::SceneDescription scene = zum::sim::ParseScene(text, "fuzz.toml", console);

    FUZZ_CHECK(std::isfinite(scene.noise_figure_db) && scene.noise_figure_db >= 0.0,
               "noise_figure_db");
    if (scene.noise_density_dbuv_per_hz)
        FUZZ_CHECK(std::isfinite(*scene.noise_density_dbuv_per_hz), "noise_density_dbuv_per_hz");
    FUZZ_CHECK(std::isfinite(scene.ripple_db), "ripple_db");
    FUZZ_CHECK(std::isfinite(scene.ripple_period_hz) && scene.ripple_period_hz > 0.0,
               "ripple_period_hz");
    for (const auto& tone : scene.tones) {
        FUZZ_CHECK(std::isfinite(tone.freq_hz) && tone.freq_hz > 0.0, "tone frequency_hz");
        FUZZ_CHECK(std::isfinite(tone.level_dbuv), "tone level_dbuv");
    }
    for (const auto& pulse : scene.pulses) {
        FUZZ_CHECK(std::isfinite(pulse.prf_hz) && pulse.prf_hz > 0.0 && pulse.prf_hz <= 1.0e6,
                   "pulse prf_hz");
        FUZZ_CHECK(std::isfinite(pulse.impulse_area_uvs) && pulse.impulse_area_uvs > 0.0,
                   "pulse impulse_area_uvs");
    }
    return 0;
}
