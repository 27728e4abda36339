#include "client/zumctl/record_command.h"

#include <string>

#include "client/recording_client.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

int RunRecord(CommandContext& context, RecordingAction action) {
    Client client(context.client_options);
    const auto echoed = SetRecording(client, action);
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("recording", std::string(action == RecordingAction::kStart ? "started" : "stopped"));
    return Print(context.console, doc, context.json);
}

}  // namespace

void AddRecordCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* record = app.add_subcommand(
        "record",
        "Start or stop the server's recording of the I/Q stream to M5130.wav in its working "
        "directory (command 128)");
    record->require_subcommand(1);
    CLI::App* start = record->add_subcommand("start", "Start a recording (one at a time)");
    subcommands.push_back({start, [](CommandContext& context) {
                               return RunRecord(context, RecordingAction::kStart);
                           }});
    CLI::App* stop = record->add_subcommand("stop", "Stop the recording and complete its file");
    subcommands.push_back(
        {stop, [](CommandContext& context) { return RunRecord(context, RecordingAction::kStop); }});
}

}  // namespace zum::client
