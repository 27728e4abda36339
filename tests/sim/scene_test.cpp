// The scene file: the documented example, what a faulty file reports, the built-in scene
// and the outside generator's tone set from another thread.
#include "sim/scene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace zum::sim {
namespace {

using platform::Console;

TEST(Scene, ReadsTheDocumentedExample) {
    Console console(Console::Mode::kCapture);
    const SceneDescription scene = ParseScene(R"(
receiver_noise = false
noise_figure_db = 6.5
noise_density_dbuv_per_hz = -40.0
seed = 7
[analog]
ripple_db = 1.5
ripple_period_hz = 7.0e6
[[tone]]
frequency_hz = 10.003e6
level_dbuv = 60.0
[[tone]]
frequency_hz = 150000
level_dbuv = 20
[[pulse]]
prf_hz = 100.0
impulse_area_uvs = 0.316
)",
                                              "example.toml", console);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_FALSE(scene.receiver_noise);
    EXPECT_EQ(scene.noise_figure_db, 6.5);
    ASSERT_TRUE(scene.noise_density_dbuv_per_hz.has_value());
    EXPECT_EQ(*scene.noise_density_dbuv_per_hz, -40.0);
    EXPECT_EQ(scene.seed, 7u);
    EXPECT_EQ(scene.ripple_db, 1.5);
    EXPECT_EQ(scene.ripple_period_hz, 7.0e6);
    ASSERT_EQ(scene.tones.size(), 2u);
    EXPECT_EQ(scene.tones[0].freq_hz, 10.003e6);
    EXPECT_EQ(scene.tones[1].freq_hz, 150000.0);  // integers are numbers too
    EXPECT_EQ(scene.tones[1].level_dbuv, 20.0);
    ASSERT_EQ(scene.pulses.size(), 1u);
    EXPECT_EQ(scene.pulses[0].prf_hz, 100.0);
    EXPECT_EQ(scene.pulses[0].impulse_area_uvs, 0.316);
}

TEST(Scene, AnEmptyFileIsTheReceiverAlone) {
    Console console(Console::Mode::kCapture);
    const SceneDescription scene = ParseScene("", "empty.toml", console);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_TRUE(scene.receiver_noise);
    EXPECT_EQ(scene.noise_figure_db, 8.0);
    EXPECT_FALSE(scene.noise_density_dbuv_per_hz.has_value());
    EXPECT_EQ(scene.ripple_db, 0.0);
    EXPECT_TRUE(scene.tones.empty());
    EXPECT_TRUE(scene.pulses.empty());
}

TEST(Scene, ReportsEveryProblemAndKeepsTheRest) {
    Console console(Console::Mode::kCapture);
    const SceneDescription scene = ParseScene(R"(
receiver_nose = true
noise_figure_db = -3
seed = "one"
[analog]
ripple_db = "big"
ripple_period_hz = 0
depth = 2
[[tone]]
frequency_hz = 1.0e6
[[tone]]
frequency_hz = 2.0e6
level_dbuv = 30
phase = 1
[[pulse]]
prf_hz = 0
impulse_area_uvs = 1
[[pulse]]
prf_hz = 5.0e6
impulse_area_uvs = 1
)",
                                              "bad.toml", console);
    EXPECT_EQ(console.Captured(),
              "Scene bad.toml: noise_figure_db must be at least 0 dB; it is ignored\n"
              "Scene bad.toml: seed must be a whole number of at least 0; it is ignored\n"
              "Scene bad.toml: analog.ripple_db must be a number; it is ignored\n"
              "Scene bad.toml: analog.ripple_period_hz must be above 0; it is ignored\n"
              "Scene bad.toml: analog.depth is not a scene key; it is ignored\n"
              "Scene bad.toml: tone 1: needs frequency_hz above 0 and level_dbuv; it is "
              "ignored\n"
              "Scene bad.toml: tone 2: phase is not a scene key; it is ignored\n"
              "Scene bad.toml: pulse 1: needs prf_hz from above 0 to 1 MHz and "
              "impulse_area_uvs above 0; it is ignored\n"
              "Scene bad.toml: pulse 2: needs prf_hz from above 0 to 1 MHz and "
              "impulse_area_uvs above 0; it is ignored\n"
              "Scene bad.toml: receiver_nose is not a scene key; it is ignored\n");
    EXPECT_EQ(scene.noise_figure_db, 8.0);
    EXPECT_EQ(scene.seed, 1u);
    EXPECT_EQ(scene.ripple_period_hz, 7.0e6);
    ASSERT_EQ(scene.tones.size(), 1u);
    EXPECT_EQ(scene.tones[0].freq_hz, 2.0e6);
    EXPECT_TRUE(scene.pulses.empty());
}

// nan and inf are TOML numbers, but no scene value can be one: each is reported and
// ignored, so a tone or pulse train that needs it is left out as well.
TEST(Scene, NonFiniteNumbersAreIgnored) {
    Console console(Console::Mode::kCapture);
    const SceneDescription scene = ParseScene(R"(
noise_density_dbuv_per_hz = inf
[analog]
ripple_db = -nan
[[tone]]
frequency_hz = inf
level_dbuv = 10
[[tone]]
frequency_hz = 1.0e6
level_dbuv = nan
[[pulse]]
prf_hz = nan
impulse_area_uvs = 1
)",
                                              "odd.toml", console);
    EXPECT_EQ(console.Captured(),
              "Scene odd.toml: noise_density_dbuv_per_hz must be a finite number; it is ignored\n"
              "Scene odd.toml: analog.ripple_db must be a finite number; it is ignored\n"
              "Scene odd.toml: tone 1: frequency_hz must be a finite number; it is ignored\n"
              "Scene odd.toml: tone 1: needs frequency_hz above 0 and level_dbuv; it is "
              "ignored\n"
              "Scene odd.toml: tone 2: level_dbuv must be a finite number; it is ignored\n"
              "Scene odd.toml: tone 2: needs frequency_hz above 0 and level_dbuv; it is "
              "ignored\n"
              "Scene odd.toml: pulse 1: prf_hz must be a finite number; it is ignored\n"
              "Scene odd.toml: pulse 1: needs prf_hz from above 0 to 1 MHz and "
              "impulse_area_uvs above 0; it is ignored\n");
    EXPECT_FALSE(scene.noise_density_dbuv_per_hz.has_value());
    EXPECT_EQ(scene.ripple_db, 0.0);
    EXPECT_TRUE(scene.tones.empty());
    EXPECT_TRUE(scene.pulses.empty());
}

TEST(Scene, TextThatIsNotTomlGivesTheBuiltInScene) {
    Console console(Console::Mode::kCapture);
    const SceneDescription scene =
        ParseScene("[[tone]\nfrequency_hz = 1\n", "broken.toml", console);
    EXPECT_TRUE(console.Captured().starts_with("Scene broken.toml: line 1: "));
    EXPECT_TRUE(console.Captured().ends_with("; the built-in scene is used\n"));
    EXPECT_EQ(scene.tones.size(), BuiltInScene().tones.size());
}

TEST(Scene, LoadSceneFollowsTheSetting) {
    Console console(Console::Mode::kCapture);
    EXPECT_EQ(LoadScene("", console)->Take().description->tones.size(),
              BuiltInScene().tones.size());
    EXPECT_EQ(console.Captured(), "");

    const std::string missing = "/nonexistent-dir/scene.toml";
    EXPECT_EQ(LoadScene(missing, console)->Take().description->tones.size(),
              BuiltInScene().tones.size());
    EXPECT_EQ(console.Captured(),
              "Scene " + missing + ": cannot read the file; the built-in scene is used\n");

    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("zum_scene_test_" + std::to_string(::getpid()) + ".toml");
    {
        std::ofstream file(path);
        file << "[[tone]]\nfrequency_hz = 5.0e6\nlevel_dbuv = 33.0\n";
    }
    console.ClearCaptured();
    const auto scene = LoadScene(path.string(), console);
    std::filesystem::remove(path);
    EXPECT_EQ(console.Captured(), "");
    ASSERT_EQ(scene->Take().description->tones.size(), 1u);
    EXPECT_EQ(scene->Take().description->tones[0].level_dbuv, 33.0);
}

TEST(Scene, OutsideGeneratorSetFromAnotherThread) {
    Scene scene;
    std::thread gpib([&] { scene.SetOutsideGenerator(true, 100.0e6, 57.0); });
    gpib.join();
    const Scene::Snapshot snapshot = scene.Take();
    EXPECT_TRUE(snapshot.generator.on);
    EXPECT_EQ(snapshot.generator.freq_hz, 100.0e6);
    EXPECT_EQ(snapshot.generator.level_dbuv, 57.0);
    // Replacing the antenna signals leaves the generator as it is.
    scene.Replace(SceneDescription{});
    EXPECT_TRUE(scene.Take().description->tones.empty());
    EXPECT_TRUE(scene.Take().generator.on);
}

}  // namespace
}  // namespace zum::sim
