// Process entry of zum7700-server: reads the settings file, then runs the server on the
// process's console until it is ended from outside (or stopped by SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/server.h"
#include "core/settings.h"

namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): before any thread
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

int main() {
    // First, before any thread exists: the console signals are blocked from here on.
    zum::platform::SignalConsoleEvents console_events;
    zum::platform::Console console;
    zum::platform::Sleeper sleeper;

    zum::core::ServerEnvironment environment;
    environment.console = &console;
    environment.sleeper = &sleeper;
    environment.console_events = &console_events;
    environment.settings = zum::core::LoadSettings(Environment("ZUM7700_CONFIG"),
                                                   Environment("ZUM7700_DB_PASSWORD"), console);
    environment.read_console_char = [] { return std::getchar(); };

    zum::core::Server server(std::move(environment));
    return server.Run();
}
