#include "client/zumctl/zumctl_app.h"

#include <CLI/CLI.hpp>
#include <exception>
#include <sstream>

#include "client/zumctl/calibrate_command.h"
#include "client/zumctl/command_context.h"
#include "client/zumctl/hardware_commands.h"
#include "client/zumctl/identity_commands.h"
#include "client/zumctl/output.h"
#include "client/zumctl/raw_command.h"
#include "client/zumctl/record_command.h"
#include "client/zumctl/scan_command.h"
#include "client/zumctl/scope_commands.h"
#include "client/zumctl/soak_command.h"
#include "client/zumctl/store_commands.h"
#include "client/zumctl/sweep_commands.h"
#ifdef ZUM_WEB_CONSOLE
#include "client/zumctl/web_command.h"
#endif

namespace zum::client {
namespace {

// The global options that take a value, so that the value is not taken for a subcommand.
bool TakesValue(const std::string& arg) {
    return arg == "--host" || arg == "--port" || arg == "--timeout-ms";
}

// When a subcommand is missing: "unknown subcommand 'swep' (one of: ...)" for a word that names
// none, "trgen needs a subcommand (one of: ...)" when none followed; empty when the words
// are not the reason.
std::string MissingSubcommandProblem(const CLI::App& app, const std::vector<std::string>& args) {
    const CLI::App* level = &app;
    std::string path;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("-", 0) == 0) {
            if (TakesValue(arg)) ++i;
            continue;
        }
        const CLI::App* next = nullptr;
        for (const CLI::App* sub : level->get_subcommands({})) {
            if (sub->get_name() == arg) next = sub;
        }
        if (next == nullptr) {
            if (level->get_subcommands({}).empty()) return {};  // an argument of a subcommand
            std::string names;
            for (const CLI::App* sub : level->get_subcommands({}))
                names += (names.empty() ? "" : ", ") + sub->get_name();
            return "unknown subcommand '" + arg + "'" + (path.empty() ? "" : " of " + path) +
                   " (one of: " + names + ")";
        }
        level = next;
        path += (path.empty() ? "" : " ") + arg;
    }
    if (level == &app || level->get_subcommands({}).empty()) return {};
    std::string names;
    for (const CLI::App* sub : level->get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return path + " needs a subcommand (one of: " + names + ")";
}

}  // namespace

int RunZumctl(const std::vector<std::string>& args, platform::Console& console) {
    CLI::App app("Reference client of the ZUM7700 measurement server", "zumctl");
    app.footer(
        "Exit status: 0 success; 1 the server could not be reached, did not answer or "
        "answered wrongly; 2 the command line was not understood; 3 a scan found a limit "
        "exceeded; 130 interrupted (Ctrl+C), after undoing what the run had set.");
    app.require_subcommand(1);
    app.fallthrough();  // global options may also follow the subcommand
    // The same option syntax everywhere: "/x" is a path (a file argument), never an option,
    // also where the command-line library would read it as one on Windows.
    app.allow_windows_style_options(false);

    CommandContext context{ClientOptions{}, false, console};
    ClientOptions& options = context.client_options;
    uint32_t timeout_ms = options.reply_timeout_ms;
    app.add_option("--host", options.host, "Server address")->capture_default_str();
    app.add_option("--port", options.port, "Server TCP port")
        ->capture_default_str()
        ->check(CLI::Range(1, 65535));
    app.add_option("--timeout-ms", timeout_ms,
                   "Time-out of the connection and of each reply, in milliseconds")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600000));
    app.add_flag("--json", context.json, "Machine-readable output (one JSON object)");

    SubcommandList subcommands;
    AddIdentityCommands(app, subcommands);
    AddStoreCommands(app, subcommands);
    AddHardwareCommands(app, subcommands);
    AddSweepCommands(app, subcommands);
    AddCalibrateCommand(app, subcommands);
    AddScanCommand(app, subcommands);
    AddScopeCommands(app, subcommands);
    AddRecordCommand(app, subcommands);
    AddRawCommand(app, subcommands);
    AddSoakCommand(app, subcommands);
#ifdef ZUM_WEB_CONSOLE
    AddWebCommand(app, subcommands);
#endif

    try {
        std::vector<const char*> argv = {"zumctl"};
        for (const std::string& arg : args) argv.push_back(arg.c_str());
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::RequiredError& e) {
        // "A subcommand is required" also for a mistyped one: name what was not understood.
        const std::string problem = MissingSubcommandProblem(app, args);
        if (problem.empty()) {
            console.ErrorPrintf("%s\nRun with --help for more information.\n", e.what());
        } else {
            console.ErrorPrintf("zumctl: %s\nRun with --help for more information.\n",
                                problem.c_str());
        }
        return kExitUsage;
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        std::ostringstream err;
        const int status = app.exit(e, out, err);
        console.Write(out.str());
        if (!err.str().empty()) console.ErrorPrintf("%s", err.str().c_str());
        return status == 0 ? kExitOk : kExitUsage;  // --help ends the parse with status 0
    }

    options.connect_timeout_ms = timeout_ms;
    options.reply_timeout_ms = timeout_ms;
    for (const Subcommand& sub : subcommands) {
        if (!sub.app->parsed()) continue;
        try {
            return sub.run(context);
        } catch (const std::exception& e) {  // nothing the client does throws; stay safe
            return Fail(console, Error{ErrorKind::kBadReply, e.what()});
        }
    }
    return kExitUsage;
}

}  // namespace zum::client
