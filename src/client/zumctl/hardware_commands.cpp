#include "client/zumctl/hardware_commands.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "client/zumctl/argument_parsers.h"
#include "client/zumctl/generator_state.h"
#include "client/zumctl/output.h"

namespace zum::client {
namespace {

// Frequencies: whole Hz, at most the largest signed 64-bit value (what the output's numbers
// hold).
constexpr uint64_t kMaxHz = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

std::string CheckHz(const std::string& text) {
    return ParseUnsigned(text, kMaxHz) ? std::string() : "not a frequency in Hz: " + text;
}

std::string CheckWordHz(const std::string& text) {
    const auto freq_hz = ParseUnsigned(text, kMaxHz);
    if (!freq_hz) return "not a frequency in Hz: " + text;
    if (!EncodeFrequencyWord(*freq_hz)) return text + " Hz " + kFrequencyWordLimits;
    return {};
}

std::string CheckAmplitude(const std::string& text) {
    return ParseUnsigned(text, kMaxAmplitudeCode)
               ? std::string()
               : "not an amplitude code from 0 to 16383 (0x3FFF): " + text;
}

std::string CheckLevel(const std::string& text) {
    return ParseLevelArgument(text) ? std::string() : "not a finite level: " + text;
}

std::string CheckOffset(const std::string& text) {
    return ParseOffsetArgument(text) ? std::string() : "not a 32-bit integer: " + text;
}

struct RegArguments {
    std::string freq_text;
    std::string amplitude_text;
};

int RunTrGenReg(CommandContext& context, const RegArguments& args) {
    const uint64_t freq_hz = *ParseUnsigned(args.freq_text, kMaxHz);  // checked by the parser
    const auto amplitude = static_cast<uint16_t>(*ParseUnsigned(args.amplitude_text, 0x3FFF));
    Client client(context.client_options);
    const auto echoed = client.SetTrGenFreqReg(freq_hz, amplitude);
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("freq_hz", static_cast<int64_t>(freq_hz), "frequency (Hz)");
    doc.Add("amplitude_code", int64_t{amplitude}, "amplitude code");
    return Print(context.console, doc, context.json);
}

struct SetArguments {
    std::string state;
    std::string freq_text;
    std::string level_text;
};

int RunTrGenSet(CommandContext& context, const SetArguments& args) {
    const bool on = args.state == "on";
    const uint64_t freq_hz = *ParseUnsigned(args.freq_text, kMaxHz);  // checked by the parser
    const float level = *ParseLevelArgument(args.level_text);
    Client client(context.client_options);
    const auto echoed = client.SetTrGenFreqLev(on, freq_hz, level);
    if (!echoed) return Fail(context.console, echoed.error());
    if (!SaveGeneratorState(context.client_options, GeneratorState{on, freq_hz, level})) {
        context.console.ErrorPrintf(
            "zumctl: warning: the generator state could not be recorded; trgen get and "
            "calibrate will not know it\n");
    }
    Document doc;
    doc.Add("generator", std::string(on ? "on" : "off"));
    doc.Add("freq_hz", static_cast<int64_t>(freq_hz), "frequency (Hz)");
    doc.Add("level", level);
    return Print(context.console, doc, context.json);
}

// What zumctl last set; the server cannot be asked.
int RunTrGenGet(CommandContext& context) {
    const auto state = LoadGeneratorState(context.client_options);
    Document doc;
    doc.Add("generator", std::string(state && state->on ? "on" : "off"));
    if (state) {
        doc.Add("freq_hz", static_cast<int64_t>(state->freq_hz), "frequency (Hz)");
        doc.Add("level", state->level);
        doc.Add("source", std::string("what zumctl last set on this server (trgen set, or the "
                                      "state a calibration restored)"));
    } else {
        doc.Add("source", std::string("nothing recorded: zumctl has not set the generator on "
                                      "this server, which starts with it off"));
    }
    return Print(context.console, doc, context.json);
}

int RunPath(CommandContext& context, int selection) {
    Client client(context.client_options);
    const auto echoed = client.SelectPath(static_cast<uint8_t>(selection));
    if (!echoed) return Fail(context.console, echoed.error());
    // Selection N sends path code 3 + N; code 3 is the antenna input (the selection after
    // start-up), the others are inputs with nothing connected on the simulated receiver.
    Document doc;
    doc.Add("path", int64_t{selection});
    doc.Add("path_code", int64_t{3 + selection}, "path code");
    doc.Add("input", std::string(selection == 0 ? "antenna" : "other input (not the antenna)"));
    return Print(context.console, doc, context.json);
}

int RunNco(CommandContext& context, const std::string& freq_text) {
    const uint64_t freq_hz = *ParseUnsigned(freq_text, kMaxHz);  // checked by the parser
    Client client(context.client_options);
    const auto echoed = client.SetNco(freq_hz);
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("nco_freq_hz", static_cast<int64_t>(freq_hz), "NCO frequency (Hz)");
    return Print(context.console, doc, context.json);
}

int PrintOffset(CommandContext& context, int32_t offset) {
    Document doc;
    doc.Add("nco_offset", int64_t{offset}, "NCO offset");
    return Print(context.console, doc, context.json);
}

int RunGetOffset(CommandContext& context) {
    Client client(context.client_options);
    const auto offset = client.GetNcoOffset();
    if (!offset) return Fail(context.console, offset.error());
    return PrintOffset(context, *offset);
}

int RunSetOffset(CommandContext& context, const std::string& value_text) {
    const int32_t offset = *ParseOffsetArgument(value_text);  // checked by the parser
    Client client(context.client_options);
    const auto echoed = client.SetNcoOffset(offset);
    if (!echoed) return Fail(context.console, echoed.error());
    return PrintOffset(context, offset);
}

void AddTrGen(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* trgen = app.add_subcommand("trgen", "The tracking generator (commands 15 and 16)");
    trgen->require_subcommand(1);

    CLI::App* reg = trgen->add_subcommand(
        "reg", "Set the tracking DDS directly to a frequency and amplitude code (command 15)");
    auto reg_args = std::make_shared<RegArguments>();
    reg->add_option("FREQ_HZ", reg_args->freq_text, "DDS frequency in Hz")
        ->required()
        ->check(CheckHz);
    reg->add_option("AMPLITUDE_CODE", reg_args->amplitude_text,
                    "DDS amplitude code, 0 to 16383 (decimal or 0x hex)")
        ->required()
        ->check(CheckAmplitude);
    subcommands.push_back(
        {reg, [reg_args](CommandContext& context) { return RunTrGenReg(context, *reg_args); }});

    CLI::App* set = trgen->add_subcommand(
        "set",
        "Switch the tracking generator on or off at a frequency and level; below 30 MHz the "
        "DDS amplitude follows from the tracking calibration (command 16)");
    auto set_args = std::make_shared<SetArguments>();
    set->add_option("STATE", set_args->state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    set->add_option("FREQ_HZ", set_args->freq_text, "Generator frequency in Hz")
        ->required()
        ->check(CheckWordHz);
    set->add_option("LEVEL", set_args->level_text,
                    "Level, in the unit of the tracking calibration's levels")
        ->required()
        ->check(CheckLevel);
    subcommands.push_back(
        {set, [set_args](CommandContext& context) { return RunTrGenSet(context, *set_args); }});

    subcommands.push_back(
        {trgen->add_subcommand("get",
                               "Print what zumctl last set the tracking generator to on this "
                               "server (no command reads it back)"),
         RunTrGenGet});
}

}  // namespace

std::optional<float> ParseLevelArgument(std::string_view text) {
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int32_t> ParseOffsetArgument(std::string_view text) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void AddHardwareCommands(CLI::App& app, SubcommandList& subcommands) {
    AddTrGen(app, subcommands);

    CLI::App* path = app.add_subcommand(
        "path",
        "Select the signal path, 0 to 4: path code 3 + N; 0 (code 3) is the antenna input, as "
        "after start-up (command 30)");
    auto selection = std::make_shared<int>(0);
    path->add_option("N", *selection, "Path selection, 0 to 4 (0: the antenna input)")
        ->required()
        ->check(CLI::Range(0, 4));
    subcommands.push_back(
        {path, [selection](CommandContext& context) { return RunPath(context, *selection); }});

    CLI::App* nco =
        app.add_subcommand("nco", "Set the NCO to a frequency until the next tuning (command 35)");
    auto nco_freq = std::make_shared<std::string>();
    nco->add_option("FREQ_HZ", *nco_freq, "NCO frequency in Hz")->required()->check(CheckHz);
    subcommands.push_back(
        {nco, [nco_freq](CommandContext& context) { return RunNco(context, *nco_freq); }});

    CLI::App* offset = app.add_subcommand(
        "nco-offset", "The NCO offset that the next tunings use (commands 32 and 33)");
    offset->require_subcommand(1);
    subcommands.push_back(
        {offset->add_subcommand("get", "Print the NCO offset the server holds (command 33)"),
         RunGetOffset});
    CLI::App* set = offset->add_subcommand(
        "set", "Set the NCO offset; it takes effect at the next tuning (command 32)");
    auto value = std::make_shared<std::string>();
    set->add_option("VALUE", *value, "Offset, a 32-bit integer")->required()->check(CheckOffset);
    subcommands.push_back(
        {set, [value](CommandContext& context) { return RunSetOffset(context, *value); }});
}

}  // namespace zum::client
