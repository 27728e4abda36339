#include "client/zumctl/web_command.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "client/web/http_server.h"
#include "client/zumctl/generator_state.h"
#include "client/zumctl/output.h"
#include "platform/interrupt_watch.h"

namespace zum::client {
namespace {

struct WebArguments {
    std::string listen = "127.0.0.1:8080";
    std::string data_dir;
    std::optional<int> stall_ms;
};

// "HOST:PORT" or "[V6]:PORT"; false when it is neither.
bool SplitListen(const std::string& text, std::string& host, uint16_t& port) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    host = text.substr(0, colon);
    if (host.front() == '[') {
        if (host.back() != ']') return false;
        host = host.substr(1, host.size() - 2);
    }
    unsigned long value = 0;
    try {
        size_t used = 0;
        value = std::stoul(text.substr(colon + 1), &used);
        if (used != text.size() - colon - 1 || value > 65535) return false;
    } catch (const std::exception&) {
        return false;
    }
    port = static_cast<uint16_t>(value);
    return !host.empty();
}

std::filesystem::path ExecutablePath() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

int RunWeb(CommandContext& context, const WebArguments& args) {
    web::WebConsoleOptions options;
    if (!SplitListen(args.listen, options.listen_host, options.listen_port)) {
        context.console.ErrorPrintf("zumctl: --listen takes HOST:PORT, not %s\n",
                                    args.listen.c_str());
        return kExitUsage;
    }
    options.console.server = context.client_options;
    options.console.stall_ms = args.stall_ms;
    options.console.data_dir = args.data_dir.empty() ? web::DefaultDataFolder(ExecutablePath())
                                                     : std::filesystem::path(args.data_dir);
    const ClientOptions server = context.client_options;
    options.console.read_generator = [server] {
        web::GeneratorView view;
        if (const auto state = LoadGeneratorState(server)) {
            view.on = state->on;
            view.freq_hz = state->freq_hz;
            view.level_dbuv = state->level;
            view.known = true;
        }
        return view;
    };

    // Ctrl+C (or SIGTERM) from here on ends the console, stopping a running scan first.
    platform::InterruptWatch interrupt_watch;
    web::WebConsole console(options);
    std::string problem;
    if (!console.Bind(problem)) {
        context.console.ErrorPrintf("zumctl: %s\n", problem.c_str());
        return kExitFailure;
    }
    bool served = true;
    std::thread serving([&] { served = console.Run(); });
    context.console.Printf("Web console: %s\n", console.Url().c_str());
    while (!platform::InterruptWatch::Interrupted())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    console.Shutdown();
    serving.join();
    return served ? kExitOk : kExitFailure;
}

}  // namespace

void AddWebCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* sub = app.add_subcommand(
        "web",
        "Web console: the scan in the browser, live (HTTP on loopback; on another address "
        "with a token)");
    auto args = std::make_shared<WebArguments>();
    sub->add_option("--listen", args->listen,
                    "Address of the console, HOST:PORT (port 0: a free one)")
        ->capture_default_str();
    sub->add_option("--data", args->data_dir,
                    "Data folder with setups/, limits/ and transducers/ (default: the "
                    "repository's data/ beside the program, else ./data)");
    sub->add_option("--stall-ms", args->stall_ms,
                    "Take a sweep for stopped on the server when no result came for this long; "
                    "default six measurement times plus 3.2 s, as zumctl scan")
        ->check(CLI::Range(1, 86400000));
    subcommands.push_back(
        {sub, [args](CommandContext& context) { return RunWeb(context, *args); }});
}

}  // namespace zum::client
