#include "client/zumctl/argument_parsers.h"

#include <charconv>

namespace zum::client {
namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max_value) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars would take a leading '-' or '+' for some types; only digits are numbers here.
    if (text.empty() || HexValue(text[0]) < 0) return std::nullopt;
    uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (ec != std::errc() || end != text.data() + text.size() || value > max_value)
        return std::nullopt;
    return value;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(std::string_view text, std::string& problem) {
    std::vector<uint8_t> bytes;
    int high = -1;  // first digit of the byte being read
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        const int digit = HexValue(c);
        if (digit < 0) {
            problem = std::string("'") + c + "' is not a hex digit";
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) {
        problem = "odd number of hex digits";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace zum::client
