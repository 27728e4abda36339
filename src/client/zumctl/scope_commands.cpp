#include "client/zumctl/scope_commands.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/scope_client.h"
#include "client/zumctl/hardware_commands.h"
#include "client/zumctl/output.h"
#include "common/byte_order.h"

namespace zum::client {
namespace {

std::string CheckValue(const std::string& text) {
    return ParseLevelArgument(text) ? std::string() : "not a finite number: " + text;
}

int CannotWrite(CommandContext& context, const std::string& path) {
    return Fail(context.console, Error{ErrorKind::kBadRequest, "cannot write " + path});
}

int RunScope(CommandContext& context, const std::string& svg_path) {
    Client client(context.client_options);
    const auto levels = ReadScopeSpectrum(client);
    if (!levels) return Fail(context.console, levels.error());
    const std::vector<float>& spectrum = levels.value();
    const int32_t centre = kScopeBins / 2;
    Document doc;
    if (svg_path.empty()) {
        const size_t table =
            doc.AddTable("spectrum", {{"bin", "bin"}, {"level_db", "level (dB)"}}, "spectrum");
        for (int32_t i = 0; i < kScopeBins; ++i)
            doc.AddRow(table, {int64_t{i - centre}, spectrum[static_cast<size_t>(i)]});
        return Print(context.console, doc, context.json);
    }
    std::ofstream svg(svg_path, std::ios::binary | std::ios::trunc);
    svg << RenderScopeSvg(spectrum, "Oscilloscope spectrum");
    if (!svg.flush()) return CannotWrite(context, svg_path);
    const auto peak = std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin();
    doc.Add("svg", svg_path);
    doc.Add("peak_bin", int64_t{peak - centre}, "peak bin");
    doc.Add("peak_level_db", spectrum[static_cast<size_t>(peak)], "peak level (dB)");
    return Print(context.console, doc, context.json);
}

int RunCapture(CommandContext& context, const std::string& path) {
    Client client(context.client_options);
    const auto capture = ReadBlockCapture(client);
    if (!capture) return Fail(context.console, capture.error());
    std::vector<uint8_t> bytes;
    bytes.reserve(4 * capture->iq.size());
    LeWriter<std::vector<uint8_t>> out(bytes);
    for (const float value : capture->iq) out.F32(value);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) return CannotWrite(context, path);
    Document doc;
    doc.Add("file", path);
    doc.Add("samples", static_cast<int64_t>(capture->iq.size() / 2));
    doc.Add("count", int64_t{capture->count}, "capture count");
    return Print(context.console, doc, context.json);
}

int RunThreshold(CommandContext& context, const std::string& text) {
    const float threshold = *ParseLevelArgument(text);  // checked by the parser
    Client client(context.client_options);
    const auto echoed = SetOscilloscopeThr(client, threshold);
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("scope_threshold", threshold, "oscilloscope threshold");
    return Print(context.console, doc, context.json);
}

int RunAgc(CommandContext& context, int mode) {
    Client client(context.client_options);
    const auto echoed = SetAgcMode(client, static_cast<uint8_t>(mode));
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("agc_mode", int64_t{mode}, "AGC mode");
    return Print(context.console, doc, context.json);
}

int RunAudioValue(CommandContext& context, const std::string& text) {
    const float value = *ParseLevelArgument(text);  // checked by the parser
    Client client(context.client_options);
    const auto echoed = SetAudioValue(client, value);
    if (!echoed) return Fail(context.console, echoed.error());
    Document doc;
    doc.Add("audio_value", value, "audio value");
    return Print(context.console, doc, context.json);
}

}  // namespace

void AddScopeCommands(CLI::App& app, SubcommandList& subcommands) {
    CLI::App* scope = app.add_subcommand(
        "scope", "Print the oscilloscope spectrum, 2048 levels in dB (command 14)");
    auto svg_path = std::make_shared<std::string>();
    scope->add_option("--svg", *svg_path, "Draw the spectrum into this SVG file instead");
    subcommands.push_back(
        {scope, [svg_path](CommandContext& context) { return RunScope(context, *svg_path); }});

    CLI::App* threshold = app.add_subcommand(
        "scope-threshold", "Set the oscilloscope threshold the server stores (command 39)");
    auto threshold_text = std::make_shared<std::string>();
    threshold->add_option("VALUE", *threshold_text, "Threshold")->required()->check(CheckValue);
    subcommands.push_back({threshold, [threshold_text](CommandContext& context) {
                               return RunThreshold(context, *threshold_text);
                           }});

    CLI::App* capture = app.add_subcommand(
        "capture",
        "Write the latest block of raw I/Q samples to a file, little-endian float32 pairs "
        "(command 38)");
    auto capture_path = std::make_shared<std::string>();
    capture->add_option("FILE", *capture_path, "Output file")->required();
    subcommands.push_back({capture, [capture_path](CommandContext& context) {
                               return RunCapture(context, *capture_path);
                           }});

    CLI::App* agc = app.add_subcommand("agc", "Set the AGC mode, 0 to 255 (command 130)");
    auto mode = std::make_shared<int>(0);
    agc->add_option("MODE", *mode, "AGC mode")->required()->check(CLI::Range(0, 255));
    subcommands.push_back(
        {agc, [mode](CommandContext& context) { return RunAgc(context, *mode); }});

    CLI::App* audio = app.add_subcommand("audio-value", "Set the audio value (command 131)");
    auto audio_text = std::make_shared<std::string>();
    audio->add_option("VALUE", *audio_text, "Audio value")->required()->check(CheckValue);
    subcommands.push_back({audio, [audio_text](CommandContext& context) {
                               return RunAudioValue(context, *audio_text);
                           }});
}

}  // namespace zum::client
