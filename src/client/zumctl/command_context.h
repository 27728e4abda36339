// What every zumctl subcommand is given, and how a subcommand group registers itself.
//
// The application (zumctl_app) parses the global options into a CommandContext and runs
// the one subcommand that was chosen. Each group (identification, raw, and later sweep,
// calibration, results) lives in its own source and adds its subcommands with an
// Add...Commands function that records, per subcommand, what to run.
#pragma once

#include <functional>
#include <vector>

#include "client/client.h"
#include "platform/console.h"

namespace CLI {
class App;
}

namespace zum::client {

struct CommandContext {
    ClientOptions client_options;  // --host, --port, --timeout-ms
    bool json = false;             // --json: machine-readable output
    platform::Console& console;    // standard output and standard error
};

// A subcommand's parser and what runs when it was chosen; returns the exit status.
struct Subcommand {
    CLI::App* app = nullptr;
    std::function<int(CommandContext&)> run;
};
using SubcommandList = std::vector<Subcommand>;

}  // namespace zum::client
