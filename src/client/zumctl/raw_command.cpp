#include "client/zumctl/raw_command.h"

#include <memory>
#include <string>
#include <vector>

#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

struct RawArguments {
    std::string code_text;
    std::vector<std::string> payload_parts;  // joined: "5a 43 00 00" may come as four words
};

int RunRaw(CommandContext& context, const RawArguments& args) {
    const auto code = ParseUnsigned(args.code_text, 0xFFFFFFFF);  // checked by the parser
    std::string joined;
    for (const std::string& part : args.payload_parts) joined += part + " ";
    std::string problem;
    const auto payload = ParseHexBytes(joined, problem);
    if (!payload) {
        context.console.ErrorPrintf("zumctl: raw: bad payload: %s\n", problem.c_str());
        return kExitUsage;
    }

    Client client(context.client_options);
    const auto reply =
        client.Raw(static_cast<uint32_t>(*code), *payload, context.client_options.reply_timeout_ms);
    if (!reply) {
        // The server ignores codes it does not know, so silence is an answer here: it is
        // printed as the result, "no reply", and the exit status says that none came.
        if (reply.error().kind == ErrorKind::kNoReply) {
            context.console.Write(context.json ? "{\"reply\": null}\n" : "no reply\n");
            return kExitFailure;
        }
        return Fail(context.console, reply.error());
    }
    if (!context.json) {
        context.console.Write(HexLines(reply.value()));
        return kExitOk;
    }
    Document doc;
    doc.Add("code", static_cast<int64_t>(*code));
    doc.AddList("reply", std::vector<int64_t>(reply.value().begin(), reply.value().end()),
                "reply bytes");
    return Print(context.console, doc, true);
}

}  // namespace

void AddRawCommand(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* raw = app.add_subcommand(
        "raw",
        "Send any command code with the payload bytes given (no tag added); print the "
        "reply's payload as hex, or \"no reply\" when none comes within the time-out");
    auto args = std::make_shared<RawArguments>();
    raw->add_option("CODE", args->code_text, "Command code, decimal or 0x hex")
        ->required()
        ->check([](const std::string& text) {
            return ParseUnsigned(text, 0xFFFFFFFF) ? std::string() : "not a command code: " + text;
        });
    raw->add_option("HEX-PAYLOAD", args->payload_parts,
                    "Payload bytes as hex digits, spaces allowed (\"5a 43 00 00\")");
    subcommands.push_back(
        {raw, [args](CommandContext& context) { return RunRaw(context, *args); }});
}

}  // namespace zum::client
