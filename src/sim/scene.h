// The signal scene: what the simulated receiver's antenna sees.
//
// A scene is a list of signals at the antenna input, levels in dBuV: sine tones, white
// noise, trains of broadband impulses, the analogue gain ripple, the receiver's own noise
// floor, and the outside signal generator's tone. It comes from a TOML file (the setting
// sim.scene) or is the built-in scene. The simulated digitiser takes a Snapshot for every
// block (its thread); the simulated GPIB generator switches the outside generator's tone
// (its thread); the server's start-up builds the scene once with LoadScene. See
// src/sim/README.md for the file format and how levels become I/Q amplitudes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "sim/outside_generator_control.h"

namespace zum::sim {

struct SceneTone {
    double freq_hz = 0.0;
    double level_dbuv = 0.0;  // RMS level of the sine at the antenna input
};

struct ScenePulseTrain {
    double prf_hz = 0.0;            // impulses per second (up to 1 MHz), the first at time 0
    double impulse_area_uvs = 0.0;  // area of each impulse in microvolt-seconds
};

struct SceneDescription {
    bool receiver_noise = true;    // the receiver's own noise floor (kTB plus noise figure)
    double noise_figure_db = 8.0;  // at 0 dB attenuation without the preamplifier
    // White noise at the antenna input; absent: none.
    std::optional<double> noise_density_dbuv_per_hz{};
    uint64_t seed = 1;  // noise and tone phases
    // Deviation of the analogue gain from nominal: ripple_db x sin(2 pi f / period).
    double ripple_db = 0.0;
    double ripple_period_hz = 7.0e6;
    std::vector<SceneTone> tones{};
    std::vector<ScenePulseTrain> pulses{};
};

// The outside signal generator's output as the GPIB adapter last set it.
struct OutsideGeneratorState {
    bool on = false;
    double freq_hz = 0.0;
    double level_dbuv = 0.0;
};

// The scene the server runs with when sim.scene is empty: the receiver noise floor and a
// few tones across the ranges (src/sim/README.md lists them).
SceneDescription BuiltInScene();

// Parses scene text (TOML). Every key is optional; a key not given keeps its default,
// and a problem (unknown key, wrong type, a value out of range, a tone or pulse train
// without its two numbers) is printed on `console` as "Scene <origin>: ...\n" and skipped.
// Text that is not TOML at all gives the built-in scene, with a message.
SceneDescription ParseScene(std::string_view toml_text, std::string_view origin,
                            platform::Console& console);

class Scene final : public OutsideGeneratorControl {
  public:
    struct Snapshot {
        std::shared_ptr<const SceneDescription> description;  // never null
        OutsideGeneratorState generator;
    };

    explicit Scene(SceneDescription description = BuiltInScene());

    // The scene as it stands. Any thread; copies one pointer and a few numbers.
    Snapshot Take() const;
    // Replaces the antenna signals (the outside generator keeps its state). Any thread.
    void Replace(SceneDescription description);
    // The simulated GPIB generator's output. Any thread.
    void SetOutsideGenerator(bool on, double freq_hz, double level_dbuv) override;
    OutsideGeneratorState OutsideGenerator() const;

  private:
    mutable std::mutex SceneMutex;  // guards description_ and generator_
    std::shared_ptr<const SceneDescription> description_;
    OutsideGeneratorState generator_;
};

// The scene sim.scene names: empty gives the built-in scene; otherwise the file is read
// and parsed, and a file that cannot be read is reported ("Scene <path>: cannot read the
// file; the built-in scene is used\n") and replaced by the built-in scene. Never null.
std::unique_ptr<Scene> LoadScene(const std::string& scene_setting, platform::Console& console);

}  // namespace zum::sim
