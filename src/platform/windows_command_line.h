// The command line CreateProcessW is given for an argument vector. Internal to platform/;
// Windows only (process_runner_windows.cpp, its tests).
#pragma once

#include <string>
#include <vector>

namespace zum::platform {

// Each argument quoted so that the started program's C runtime splits the line back into
// exactly `argv`: bare when it has no blank or quote, else in quotes with inner quotes and
// the backslashes before them escaped.
std::wstring CommandLineFor(const std::vector<std::string>& argv);

}  // namespace zum::platform
