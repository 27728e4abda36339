#include "client/zumctl/identity_commands.h"

#include <memory>
#include <string>

#include "client/server_status.h"
#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

// A number with leading zeros to `width` digits (dates as 2012-06-12).
std::string Padded(int32_t value, size_t width) {
    std::string text = std::to_string(value);
    if (value >= 0 && text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

std::string DateText(const CalendarDate& date) {
    return Padded(date.year, 4) + "-" + Padded(date.month, 2) + "-" + Padded(date.day, 2);
}

// Where the server's settings come from, as the status command tells it: a field "settings"
// ("database" or "built-in defaults"). A server that does not answer the status command
// gets no field; the command's own answer still counts.
void AddSettingsSource(Client& client, Document& doc, bool json) {
    const auto status = GetServerStatus(client);
    if (!status) return;
    const bool defaults = status->running_on_defaults;
    if (json) {
        doc.Add("running_on_defaults", int64_t{defaults ? 1 : 0});
    } else {
        doc.Add("settings", std::string(defaults ? "built-in defaults (no settings load has "
                                                   "succeeded; see zumctl status)"
                                                 : "database"));
    }
}

int RunStatus(CommandContext& context) {
    Client client(context.client_options);
    const auto status = GetServerStatus(client);
    if (!status) return Fail(context.console, status.error());
    Document doc;
    doc.Add("running_on_defaults",
            context.json ? Cell{int64_t{status->running_on_defaults ? 1 : 0}}
                         : Cell{std::string(status->running_on_defaults ? "yes" : "no")},
            "running on defaults");
    const size_t outcomes = doc.AddTable(
        "outcomes",
        {{"operation", "operation"}, {"sequence", "sequence"}, {"ok", "ok"}, {"reason", "reason"}});
    for (const OperationOutcome& outcome : status->outcomes) {
        doc.AddRow(outcomes, {OperationName(outcome.kind), int64_t{outcome.sequence},
                              context.json ? Cell{int64_t{outcome.ok ? 1 : 0}}
                                           : Cell{std::string(outcome.ok ? "yes" : "no")},
                              outcome.reason});
    }
    const size_t problems = doc.AddTable("problems", {{"text", "not working"}});
    for (const std::string& problem : status->problems) doc.AddRow(problems, {problem});
    return Print(context.console, doc, context.json);
}

int RunIdentity(CommandContext& context) {
    Client client(context.client_options);
    const auto id = client.GetIdentity();
    if (!id) return Fail(context.console, id.error());
    Document doc;
    doc.Add("name", id->name);
    doc.Add("hardware_version", id->hardware_version);
    doc.Add("serial", id->serial.Text());
    doc.Add("model", id->model);
    doc.Add("server_version", id->server_version);
    doc.Add("hardware_info", id->hardware_info);
    AddSettingsSource(client, doc, context.json);
    return Print(context.console, doc, context.json);
}

int RunModelInfo(CommandContext& context) {
    Client client(context.client_options);
    const auto info = client.GetModelInfo();
    if (!info) return Fail(context.console, info.error());
    Document doc;
    doc.Add("model", info->model);
    doc.Add("serial", info->serial.Text());
    doc.Add("date_1", DateText(info->dates[0]), "first date");
    doc.Add("date_2", DateText(info->dates[1]), "second date");
    return Print(context.console, doc, context.json);
}

// The three groups of general parameters, each as a table of (IdSw, value) in the order of
// the IdSw numbers. Three requests on one connection.
// The parameter's name in the shipped database (tblGeneralParam); no command reads the names.
std::string ParamName(int id_sw) {
    const char* kind = "ClientWord";
    if (id_sw == 2 || id_sw == 13) kind = "ClientInt";
    if (id_sw >= 6 && id_sw <= 10) kind = "ClientByte";
    if (id_sw == 11 || id_sw == 12 || id_sw == 29) kind = "ClientReal";
    return kind + std::to_string(id_sw);
}

int RunParams(CommandContext& context) {
    Client client(context.client_options);
    const auto bytes = client.GetByteParameters();
    if (!bytes) return Fail(context.console, bytes.error());
    const auto reals = client.GetRealParameters();
    if (!reals) return Fail(context.console, reals.error());
    const auto words = client.GetWordParameters();
    if (!words) return Fail(context.console, words.error());

    const std::vector<Column> columns = {{"id_sw", "IdSw"}, {"name", "name"}, {"value", "value"}};
    Document doc;
    const size_t byte_table = doc.AddTable("byte_parameters", columns);
    for (size_t i = 0; i < bytes->id_sw6_to_9.size(); ++i) {
        const int id_sw = 6 + static_cast<int>(i);
        doc.AddRow(byte_table, {int64_t{id_sw}, ParamName(id_sw), int64_t{bytes->id_sw6_to_9[i]}});
    }
    doc.AddRow(byte_table, {int64_t{10}, ParamName(10), int64_t{bytes->id_sw10_set ? 1 : 0}});

    const size_t real_table = doc.AddTable("real_parameters", columns);
    for (size_t i = 0; i < reals->values.size(); ++i) {
        const int id_sw = RealParameters::kIdSw[i];
        doc.AddRow(real_table, {int64_t{id_sw}, ParamName(id_sw), reals->values[i]});
    }

    const size_t word_table = doc.AddTable("word_parameters", columns);
    for (size_t i = 0; i < words->values.size(); ++i) {
        const int id_sw = WordParameters::kFirstIdSw + static_cast<int>(i);
        doc.AddRow(word_table, {int64_t{id_sw}, ParamName(id_sw), int64_t{words->values[i]}});
    }
    AddSettingsSource(client, doc, context.json);
    return Print(context.console, doc, context.json);
}

int RunCodes(CommandContext& context) {
    Client client(context.client_options);
    const auto list = client.GetCodeList();
    if (!list) return Fail(context.console, list.error());
    Document doc;
    doc.AddList("codes", std::vector<int64_t>(list->codes.begin(), list->codes.end()));
    return Print(context.console, doc, context.json);
}

// Six (bin count, spacing) pairs, two for each analysis configuration 0, 1, 2: the server
// reports each configuration twice, as a first and a second pair that are the same.
int RunBins(CommandContext& context) {
    Client client(context.client_options);
    const auto bins = client.GetBinConfigurations();
    if (!bins) return Fail(context.console, bins.error());
    Document doc;
    doc.Add("note", std::string("the server reports each configuration twice (pairs 1 and 2)"));
    const size_t table = doc.AddTable("bin_configurations", {{"fft_config", "FftConfig"},
                                                             {"range", "range"},
                                                             {"pair", "pair"},
                                                             {"bin_count", "bins"},
                                                             {"bin_spacing_hz", "spacing (Hz)"}});
    static constexpr const char* kRanges[] = {"below 150 kHz", "150 kHz to 30 MHz", "from 30 MHz"};
    for (size_t i = 0; i < bins->entries.size(); ++i) {
        doc.AddRow(table, {static_cast<int64_t>(i / 2), std::string(kRanges[(i / 2) % 3]),
                           static_cast<int64_t>(i % 2 + 1), int64_t{bins->entries[i].bin_count},
                           bins->entries[i].bin_spacing_hz});
    }
    return Print(context.console, doc, context.json);
}

int RunLastClient(CommandContext& context) {
    Client client(context.client_options);
    const auto text = client.GetLastClient();
    if (!text) return Fail(context.console, text.error());
    Document doc;
    doc.Add("last_client", *text);
    return Print(context.console, doc, context.json);
}

int RunEcho(CommandContext& context, uint8_t tag_byte) {
    ClientOptions options = context.client_options;
    options.tag[0] = tag_byte;
    Client client(options);
    const auto echoed = client.Echo();
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("echo", context.json ? Cell{int64_t{*echoed}} : Cell{HexByte(*echoed)});
    return Print(context.console, doc, context.json);
}

void AddSimple(CLI::App& app, SubcommandList& subcommands, const char* name,
               const char* description, int (*run)(CommandContext&)) {
    subcommands.push_back({app.add_subcommand(name, description), run});
}

}  // namespace

void AddIdentityCommands(CLI::App& app, SubcommandList& subcommands) {
    AddSimple(app, subcommands, "identity",
              "Driver name, hardware version, serial number, model, server version and "
              "hardware information (command 1)",
              RunIdentity);
    AddSimple(app, subcommands, "model-info",
              "Model name, serial number and the two dates (command 12)", RunModelInfo);
    AddSimple(app, subcommands, "params",
              "The byte, real and word general parameters (commands 2, 3 and 4)", RunParams);
    AddSimple(app, subcommands, "codes", "The server's list of command codes (command 5)",
              RunCodes);
    AddSimple(app, subcommands, "bins",
              "Bin count and spacing of each analysis configuration (command 21)", RunBins);
    AddSimple(app, subcommands, "status",
              "Whether the server runs on its built-in defaults, the outcome of its latest "
              "reload, tracking-cal store, copy-cal and calibration store, and what start-up "
              "left not working (command 0x8010)",
              RunStatus);
    AddSimple(app, subcommands, "last-client",
              "Address of the client that sent a command last (command 0x8001)", RunLastClient);

    CLI::App* echo = app.add_subcommand("echo", "Ask the server to echo a byte (command 129)");
    auto byte_text = std::make_shared<std::string>("0x5A");
    echo->add_option("--byte", *byte_text,
                     "First byte of the request's tag, which the reply must echo, decimal or "
                     "0x hex")
        ->capture_default_str()
        ->check([](const std::string& text) {
            return ParseUnsigned(text, 0xFF) ? std::string() : "not a byte value: " + text;
        });
    subcommands.push_back({echo, [byte_text](CommandContext& context) {
                               return RunEcho(
                                   context, static_cast<uint8_t>(*ParseUnsigned(*byte_text, 0xFF)));
                           }});
}

}  // namespace zum::client
