// Parsers for zumctl's command-line values that CLI11 does not know: numbers given in
// decimal or 0x hex, and payloads given as hex digits. Pure functions; used by the raw and
// echo subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zum::client {

// "129", "0x8001" or "0X81": the number, when it is whole, has only digits of its base and
// is at most `max_value`.
std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max_value);

// Hex digits, two per byte, with any spaces or tabs between them ("5a 43 00 00",
// "5A430000"). Empty text gives no bytes. On an odd digit count or a character that is not a
// hex digit, returns nothing and sets `problem`.
std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string& problem);

}  // namespace zum::client
