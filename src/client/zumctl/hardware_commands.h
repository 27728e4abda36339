// zumctl's hardware subcommands: single receiver values set over commands 15, 16, 30, 32,
// 33 and 35. Registered by zumctl_app.
//
//   zumctl trgen reg FREQ_HZ AMPLITUDE_CODE   the tracking DDS set directly (command 15)
//   zumctl trgen set on|off FREQ_HZ LEVEL     the tracking generator on or off (command 16)
//   zumctl path N                             the signal path, 0 to 4 (command 30)
//   zumctl nco FREQ_HZ                        the NCO set until the next tuning (command 35)
//   zumctl nco-offset get                     the NCO offset the server holds (command 33)
//   zumctl nco-offset set VALUE               the offset the next tunings use (command 32)
//
// Every argument is checked before anything is sent: a value the command cannot carry is a
// command-line error (exit status 2), not a request the server would take differently.
// Each prints what the server now holds, as "label: value" lines or one JSON object.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string_view>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddHardwareCommands(CLI::App& app, SubcommandList& subcommands);

// The largest amplitude code of the tracking DDS (14 bits).
inline constexpr uint16_t kMaxAmplitudeCode = 0x3FFF;

// A level or offset argument: a finite decimal number ("-12.5", "90"), or a decimal 32-bit
// integer with an optional sign ("-2500"). Nothing for anything else.
std::optional<float> ParseLevelArgument(std::string_view text);
std::optional<int32_t> ParseOffsetArgument(std::string_view text);

}  // namespace zum::client
