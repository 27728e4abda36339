#include "link/address_filter.h"

#include <charconv>

namespace zum::link {
namespace {

// One decimal number up to `max` from the front of `text`, which it then leaves behind.
std::optional<uint32_t> TakeNumber(std::string_view& text, uint32_t max) {
    uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || next == text.data() || value > max) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(next - text.data()));
    return value;
}

}  // namespace

std::optional<AllowedNetwork> ParseAllowedNetwork(std::string_view text, std::string& problem) {
    const std::string_view whole = text;
    uint32_t address = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.') {
                problem = "\"" + std::string(whole) + "\" is not an IPv4 address or network";
                return std::nullopt;
            }
            text.remove_prefix(1);
        }
        const auto byte = TakeNumber(text, 255);
        if (!byte) {
            problem = "\"" + std::string(whole) + "\" is not an IPv4 address or network";
            return std::nullopt;
        }
        address = (address << 8) | *byte;
    }
    uint32_t prefix_bits = 32;
    if (!text.empty()) {
        std::optional<uint32_t> bits;
        if (text.front() == '/') {
            text.remove_prefix(1);
            bits = TakeNumber(text, 32);
        }
        if (!bits || !text.empty()) {
            problem = "\"" + std::string(whole) + "\" has no prefix length 0 to 32 after its '/'";
            return std::nullopt;
        }
        prefix_bits = *bits;
    }
    AllowedNetwork network;
    network.mask = prefix_bits == 0 ? 0 : ~uint32_t{0} << (32 - prefix_bits);
    network.network = address & network.mask;
    return network;
}

AddressFilter::AddressFilter(std::span<const std::string> entries) : restricted_(!entries.empty()) {
    for (const std::string& entry : entries) {
        std::string problem;
        if (const auto network = ParseAllowedNetwork(entry, problem)) networks_.push_back(*network);
    }
}

bool AddressFilter::Allows(const uint8_t (&address)[4]) const {
    if (!restricted_) return true;
    const uint32_t value = (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
                           (uint32_t{address[2]} << 8) | uint32_t{address[3]};
    for (const AllowedNetwork& network : networks_) {
        if ((value & network.mask) == network.network) return true;
    }
    return false;
}

}  // namespace zum::link
