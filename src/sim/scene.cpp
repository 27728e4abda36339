#include "sim/scene.h"

#include <toml++/toml.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

namespace zum::sim {
namespace {

// Reads the keys of one table of the scene file, reporting wrong types and unknown keys.
class SceneTableReader {
  public:
    SceneTableReader(const toml::table& table, std::string where, std::string_view origin,
                     platform::Console& console)
        : table_(table), where_(std::move(where)), origin_(origin), console_(console) {}

    bool Has(std::string_view key) const { return table_.get(key) != nullptr; }

    // A number (integer or floating); false when absent or of another type (reported).
    // TOML also has nan and inf, which no scene value can be: the synthesiser would turn
    // the whole baseband into NaN, so they are reported like a wrong type.
    bool Number(std::string_view key, double& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return false;
        if (const auto* floating = node->as_floating_point()) {
            if (!std::isfinite(floating->get())) {
                Problem(key, "must be a finite number");
                return false;
            }
            target = floating->get();
            return true;
        }
        if (const auto* integer = node->as_integer()) {
            target = static_cast<double>(integer->get());
            return true;
        }
        Problem(key, "must be a number");
        return false;
    }

    bool Bool(std::string_view key, bool& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return false;
        if (const auto* value = node->as_boolean()) {
            target = value->get();
            return true;
        }
        Problem(key, "must be true or false");
        return false;
    }

    bool Unsigned(std::string_view key, uint64_t& target) {
        known_.emplace_back(key);
        const toml::node* node = table_.get(key);
        if (node == nullptr) return false;
        const auto* integer = node->as_integer();
        if (integer == nullptr || integer->get() < 0) {
            Problem(key, "must be a whole number of at least 0");
            return false;
        }
        target = static_cast<uint64_t>(integer->get());
        return true;
    }

    void Known(std::string_view key) { known_.emplace_back(key); }

    // "Scene <origin>: <where><key> <what>; it is ignored\n"; an empty key speaks of the
    // table itself.
    void Problem(std::string_view key, const char* what) {
        std::string subject = where_;
        subject.append(key);
        if (!key.empty()) subject += ' ';
        console_.Printf("Scene %.*s: %s%s; it is ignored\n", static_cast<int>(origin_.size()),
                        origin_.data(), subject.c_str(), what);
    }

    void ReportUnknown() {
        for (const auto& [key, node] : table_) {
            bool known = false;
            for (const std::string& k : known_) known = known || k == key.str();
            if (!known) Problem(key.str(), "is not a scene key");
        }
    }

  private:
    const toml::table& table_;
    std::string where_;  // "" for the top level, "analog." or "tone 2: " inside tables
    std::string_view origin_;
    platform::Console& console_;
    std::vector<std::string> known_;
};

// The entries of an array of tables ([[tone]], [[pulse]]), each read by `read`.
template <typename Read>
void ReadTableArray(const toml::table& root, std::string_view key, std::string_view origin,
                    platform::Console& console, Read read) {
    const toml::node* node = root.get(key);
    if (node == nullptr) return;
    const toml::array* array = node->as_array();
    if (array == nullptr) {
        console.Printf("Scene %.*s: %.*s must be written [[%.*s]]; it is ignored\n",
                       static_cast<int>(origin.size()), origin.data(), static_cast<int>(key.size()),
                       key.data(), static_cast<int>(key.size()), key.data());
        return;
    }
    int index = 0;
    for (const toml::node& entry : *array) {
        ++index;
        const std::string where = std::string(key) + " " + std::to_string(index) + ": ";
        if (const toml::table* table = entry.as_table()) {
            SceneTableReader reader(*table, where, origin, console);
            read(reader);
            reader.ReportUnknown();
        } else {
            console.Printf("Scene %.*s: %.*s %d is not a table; it is ignored\n",
                           static_cast<int>(origin.size()), origin.data(),
                           static_cast<int>(key.size()), key.data(), index);
        }
    }
}

// Fastest impulse train a scene may hold: beyond it impulses are closer than a few output
// samples and stop being impulses.
constexpr double kMaxPrfHz = 1.0e6;

}  // namespace

SceneDescription BuiltInScene() {
    SceneDescription scene;
    scene.tones = {
        {.freq_hz = 100.0e3, .level_dbuv = 50.0},    // below 150 kHz
        {.freq_hz = 10.003e6, .level_dbuv = 60.0},   // direct sampling
        {.freq_hz = 27.12e6, .level_dbuv = 45.0},    // direct sampling, ADC clock index 1
        {.freq_hz = 100.012e6, .level_dbuv = 50.0},  // conversion path
    };
    return scene;
}

SceneDescription ParseScene(std::string_view toml_text, std::string_view origin,
                            platform::Console& console) {
    toml::table root;
    try {
        root = toml::parse(toml_text, origin);
    } catch (const toml::parse_error& error) {
        console.Printf("Scene %.*s: line %u: %s; the built-in scene is used\n",
                       static_cast<int>(origin.size()), origin.data(),
                       static_cast<unsigned>(error.source().begin.line),
                       std::string(error.description()).c_str());
        return BuiltInScene();
    }

    SceneDescription scene;
    SceneTableReader top(root, "", origin, console);
    top.Bool("receiver_noise", scene.receiver_noise);
    double value = 0.0;
    if (top.Number("noise_figure_db", value)) {
        if (value >= 0.0) {
            scene.noise_figure_db = value;
        } else {
            top.Problem("noise_figure_db", "must be at least 0 dB");
        }
    }
    if (top.Number("noise_density_dbuv_per_hz", value)) scene.noise_density_dbuv_per_hz = value;
    top.Unsigned("seed", scene.seed);

    top.Known("analog");
    if (const toml::node* analog_node = root.get("analog")) {
        if (const toml::table* analog = analog_node->as_table()) {
            SceneTableReader reader(*analog, "analog.", origin, console);
            if (reader.Number("ripple_db", value)) scene.ripple_db = value;
            if (reader.Number("ripple_period_hz", value)) {
                if (value > 0.0) {
                    scene.ripple_period_hz = value;
                } else {
                    reader.Problem("ripple_period_hz", "must be above 0");
                }
            }
            reader.ReportUnknown();
        } else {
            top.Problem("analog", "must be a table");
        }
    }

    top.Known("tone");
    ReadTableArray(root, "tone", origin, console, [&](SceneTableReader& reader) {
        SceneTone tone;
        const bool has_freq = reader.Number("frequency_hz", tone.freq_hz);
        const bool has_level = reader.Number("level_dbuv", tone.level_dbuv);
        if (!has_freq || !has_level || tone.freq_hz <= 0.0) {
            reader.Problem("", "needs frequency_hz above 0 and level_dbuv");
            return;
        }
        scene.tones.push_back(tone);
    });
    top.Known("pulse");
    ReadTableArray(root, "pulse", origin, console, [&](SceneTableReader& reader) {
        ScenePulseTrain pulse;
        const bool has_prf = reader.Number("prf_hz", pulse.prf_hz);
        const bool has_area = reader.Number("impulse_area_uvs", pulse.impulse_area_uvs);
        if (!has_prf || !has_area || pulse.prf_hz <= 0.0 || pulse.prf_hz > kMaxPrfHz ||
            pulse.impulse_area_uvs <= 0.0) {
            reader.Problem("", "needs prf_hz from above 0 to 1 MHz and impulse_area_uvs above 0");
            return;
        }
        scene.pulses.push_back(pulse);
    });
    top.ReportUnknown();
    return scene;
}

Scene::Scene(SceneDescription description)
    : description_(std::make_shared<const SceneDescription>(std::move(description))) {}

Scene::Snapshot Scene::Take() const {
    std::lock_guard scene_lock(SceneMutex);
    return {description_, generator_};
}

void Scene::Replace(SceneDescription description) {
    auto replacement = std::make_shared<const SceneDescription>(std::move(description));
    std::lock_guard scene_lock(SceneMutex);
    description_ = std::move(replacement);
}

void Scene::SetOutsideGenerator(bool on, double freq_hz, double level_dbuv) {
    std::lock_guard scene_lock(SceneMutex);
    generator_ = {.on = on, .freq_hz = freq_hz, .level_dbuv = level_dbuv};
}

OutsideGeneratorState Scene::OutsideGenerator() const {
    std::lock_guard scene_lock(SceneMutex);
    return generator_;
}

std::unique_ptr<Scene> LoadScene(const std::string& scene_setting, platform::Console& console) {
    if (scene_setting.empty()) return std::make_unique<Scene>(BuiltInScene());
    std::ifstream file(scene_setting, std::ios::binary);
    std::stringstream text;
    if (file) text << file.rdbuf();
    if (!file || file.bad()) {
        console.Printf("Scene %s: cannot read the file; the built-in scene is used\n",
                       scene_setting.c_str());
        return std::make_unique<Scene>(BuiltInScene());
    }
    return std::make_unique<Scene>(ParseScene(text.str(), scene_setting, console));
}

}  // namespace zum::sim
