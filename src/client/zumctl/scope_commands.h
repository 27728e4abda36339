// zumctl's oscilloscope and audio subcommands (commands 14, 38, 39, 130 and 131). Registered
// by zumctl_app.
//
//   zumctl scope [--svg FILE]        the oscilloscope spectrum: 2048 levels in dB, one row per
//                                    bin with its offset from the tuned frequency; with --svg
//                                    drawn into FILE instead, and only its peak printed
//   zumctl scope-threshold VALUE     the oscilloscope threshold the server stores
//   zumctl capture FILE              the latest block of raw I/Q samples written to FILE as
//                                    little-endian float32 pairs (I, Q), as the server sent
//   zumctl agc MODE                  the AGC mode, 0 to 255
//   zumctl audio-value VALUE         the audio value
//
// Arguments are checked before anything is sent; a bad one is exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include "client/zumctl/command_context.h"

namespace zum::client {

void AddScopeCommands(CLI::App& app, SubcommandList& subcommands);

}  // namespace zum::client
