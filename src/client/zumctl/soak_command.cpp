#include "client/zumctl/soak_command.h"

#include <algorithm>
#include <memory>

#include "client/soak.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

struct SoakArguments {
    uint32_t seconds = 20;
    uint64_t seed = 1;
    int server_pid = 0;
    uint64_t max_rss_growth_mib = 128;
    std::string server_log;
};

int RunSoakCommand(CommandContext& context, const SoakArguments& args) {
    SoakOptions options;
    options.host = context.client_options.host;
    options.port = context.client_options.port;
    options.seconds = args.seconds;
    options.seed = args.seed;
    options.server_pid = args.server_pid;
    options.max_rss_growth_kib = args.max_rss_growth_mib * 1024;
    options.server_log_path = args.server_log;
    // The soak's exchanges include the store commands, which may take seconds: the global
    // time-out is a floor for them, never shorter than the default of 30 s.
    options.reply_timeout_ms =
        std::max(options.reply_timeout_ms, context.client_options.reply_timeout_ms);
    const SoakReport report = RunSoak(options);
    context.console.Write(FormatSoakSummary(report));
    return report.ok() ? kExitOk : kExitFailure;
}

}  // namespace

void AddSoakCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* soak = app.add_subcommand(
        "soak",
        "Two clients send a random mix of every command, malformed frames and dropped "
        "connections while a sweep runs; then check the server still answers, every results "
        "reply held whole records with increasing counters, and its memory stayed bounded");
    auto args = std::make_shared<SoakArguments>();
    soak->add_option("--seconds", args->seconds, "How long the clients run")
        ->capture_default_str()
        ->check(CLI::Range(1u, 7u * 24u * 3600u));
    soak->add_option("--seed", args->seed, "Seed of the random mix")->capture_default_str();
    soak->add_option("--server-pid", args->server_pid,
                     "Process id of the server, to read its RSS from /proc/<pid>/status")
        ->check(CLI::Range(1, 1 << 30));
    soak->add_option("--max-rss-growth-mib", args->max_rss_growth_mib,
                     "Most the server's RSS may grow after the first quarter of the run, in MiB "
                     "(suits runs of 30 minutes and more)")
        ->capture_default_str();
    soak->add_option("--server-log", args->server_log,
                     "File with the server's console output, checked for unexpected errors");
    subcommands.push_back(
        {soak, [args](CommandContext& context) { return RunSoakCommand(context, *args); }});
}

}  // namespace zum::client
