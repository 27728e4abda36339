#include "client/zumctl/generator_state.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace zum::client {
namespace {

std::optional<std::filesystem::path> EnvironmentPath(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> StateDirectory() {
    if (auto dir = EnvironmentPath("ZUMCTL_STATE_DIR")) return dir;
    if (auto dir = EnvironmentPath("XDG_RUNTIME_DIR")) return *dir / "zumctl";
    if (auto dir = EnvironmentPath("XDG_CACHE_HOME")) return *dir / "zumctl";
    if (auto dir = EnvironmentPath("HOME")) return *dir / ".cache" / "zumctl";
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> GeneratorStatePath(const ClientOptions& options) {
    auto dir = StateDirectory();
    if (!dir) return std::nullopt;
    std::string host = options.host;
    for (char& c : host) {
        if (c == '/' || c == '\\' || c == ':') c = '_';  // a file name, whatever the host text
    }
    return *dir / ("trgen-" + host + "-" + std::to_string(options.port));
}

std::optional<GeneratorState> LoadGeneratorState(const ClientOptions& options) {
    const auto path = GeneratorStatePath(options);
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    std::string word;
    GeneratorState state;
    if (!(in >> word >> state.freq_hz >> state.level) || (word != "on" && word != "off"))
        return std::nullopt;
    state.on = word == "on";
    return state;
}

bool SaveGeneratorState(const ClientOptions& options, const GeneratorState& state) {
    const auto path = GeneratorStatePath(options);
    if (!path) return false;
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    std::ostringstream text;
    text.precision(9);  // the level reads back as the float it was
    text << (state.on ? "on" : "off") << ' ' << state.freq_hz << ' ' << state.level << '\n';
    std::ofstream out(*path, std::ios::trunc);
    out << text.str();
    return static_cast<bool>(out.flush());
}

}  // namespace zum::client
