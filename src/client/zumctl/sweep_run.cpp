#include "client/zumctl/sweep_run.h"

#include <string>

#include "client/zumctl/output.h"
#include "platform/interrupt_watch.h"

namespace zum::client {
namespace {

constexpr int kProgressWidth = 30;

void ShowProgress(CommandContext& context, const char* label, size_t done, size_t total) {
    const size_t filled = total == 0 ? kProgressWidth : done * kProgressWidth / total;
    const std::string bar = std::string(filled, '#') + std::string(kProgressWidth - filled, '.');
    context.console.ErrorPrintf("\r%s [%s] %zu/%zu entries", label, bar.c_str(), done, total);
}

}  // namespace

SweepTableRunCallbacks SweepRunConsole::Callbacks() {
    SweepTableRunCallbacks callbacks;
    callbacks.cancelled = [] { return platform::InterruptWatch::Interrupted(); };
    callbacks.progress = [this](size_t done, size_t total) { Progress(done, total); };
    callbacks.notice = [this](const std::string& text) { Notice(text); };
    return callbacks;
}

void SweepRunConsole::Progress(size_t done, size_t total) {
    bar_shown_ = true;
    ShowProgress(context_, label_, done, total);
}

void SweepRunConsole::Notice(const std::string& text) {
    context_.console.ErrorPrintf("\nzumctl: %s\n", text.c_str());
}

int SweepRunConsole::Finish(const Result<SweepTableRunResult>& run, const SweepTable& table) {
    if (bar_shown_) context_.console.ErrorPrintf("\n");
    bar_shown_ = false;
    if (!run) {
        if (run.error().kind == ErrorKind::kInterrupted) {
            context_.console.ErrorPrintf(run.error().text == kSweepStoppedOnCancel
                                             ? "zumctl: %s\n"
                                             : "zumctl: %s (run zumctl stop)\n",
                                         run.error().text.c_str());
            return kExitInterrupted;
        }
        return Fail(context_.console, run.error());
    }
    if (run->status_seen & kStatusMaxAttenuation) {
        context_.console.ErrorPrintf(
            "zumctl: over-range with the largest attenuation; levels may read low\n");
    }
    if (run->automatic_attenuation_cnt > 0 && !context_.json) {
        context_.console.ErrorPrintf(
            "zumctl: over-range: the server raised the attenuation above %d dB for %u of the "
            "measurements (automatic attenuation; the levels stay calibrated)\n",
            table.attenuation_db, run->automatic_attenuation_cnt);
    }
    return kExitOk;
}

std::optional<SweepRunResult> RunSweepTable(CommandContext& context, Client& client,
                                            const SweepTable& table, const SweepRunOptions& options,
                                            int& exit_status) {
    SweepRunConsole console(context, options.label);
    SweepTableRunOptions run_options;
    run_options.measurements = options.measurements;
    run_options.poll_ms = options.poll_ms;
    run_options.stall_ms = options.stall_ms;
    run_options.max_wait_ms = options.max_wait_ms;
    auto run = RunSweepTableOn(client, table, run_options, console.Callbacks());
    exit_status = console.Finish(run, table);
    if (!run) return std::nullopt;
    return std::move(run).value();
}

}  // namespace zum::client
