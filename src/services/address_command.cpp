#include "services/address_command.h"

#include <bit>
#include <cstdint>

namespace zum::services {
namespace {

constexpr size_t kMaxAdapterNameChars = 15;  // an interface name's limit on Linux
// A Windows adapter's name (its "friendly name") is at most 256 characters with the end.
constexpr size_t kMaxWindowsAdapterNameChars = 255;

uint32_t HostOrder(const Ipv4Octets& octets) {
    return (uint32_t{octets[0]} << 24) | (uint32_t{octets[1]} << 16) | (uint32_t{octets[2]} << 8) |
           uint32_t{octets[3]};
}

// A unicast address a host can be given: not in 0/8, 127/8 (loopback) or 224/3 (multicast,
// reserved, limited broadcast).
bool IsHostAddress(const Ipv4Octets& octets) {
    return octets[0] != 0 && octets[0] != 127 && octets[0] < 224;
}

// The prefix length of a contiguous mask of 1 to 32 bits, or nothing.
std::optional<int> PrefixLength(const Ipv4Octets& mask) {
    const uint32_t bits = HostOrder(mask);
    const int ones = std::countl_one(bits);
    if (ones == 0 || std::countr_zero(bits) != 32 - ones) return std::nullopt;
    return ones;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

}  // namespace

std::string DottedText(const Ipv4Octets& octets) {
    return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
           std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

std::optional<std::string> RefuseNetworkRecord(const NetworkRecord& record) {
    if (!IsHostAddress(record.Address)) {
        return "address " + DottedText(record.Address) + " is not a host address";
    }
    const std::optional<int> prefix = PrefixLength(record.Mask);
    if (!prefix) return "mask " + DottedText(record.Mask) + " is not a subnet mask";
    if (record.NoGateway != 0) return std::nullopt;

    const std::string subnet = DottedText(record.Address) + "/" + std::to_string(*prefix);
    const uint32_t mask = HostOrder(record.Mask);
    if (!IsHostAddress(record.Gateway) || record.Gateway == record.Address ||
        (HostOrder(record.Gateway) & mask) != (HostOrder(record.Address) & mask)) {
        return "gateway " + DottedText(record.Gateway) + " is not a host in " + subnet;
    }
    return std::nullopt;
}

namespace {

// Printable ASCII other than the quote and '=': a name placed whole in one netsh argument.
// Names beyond ASCII are refused: no way to tell a control character in another code page.
bool IsWindowsAdapterName(std::string_view adapter) {
    if (adapter.empty() || adapter.size() > kMaxWindowsAdapterNameChars) return false;
    if (adapter.front() == '-' || adapter.front() == '/' || adapter.front() == ' ' ||
        adapter.back() == ' ') {
        return false;
    }
    for (const char c : adapter) {
        if (c < ' ' || c > '~' || c == '"' || c == '=') return false;
    }
    return true;
}

std::vector<CommandLine> NetshCommands(const NetworkRecord& record, const std::string& adapter) {
    CommandLine command{AddressProgram(AddressTool::kNetsh),
                        "interface",
                        "ipv4",
                        "set",
                        "address",
                        adapter,
                        "static",
                        DottedText(record.Address),
                        DottedText(record.Mask)};
    if (record.NoGateway == 0) {
        command.push_back(DottedText(record.Gateway));
        command.push_back("1");  // the gateway's metric
    } else {
        command.push_back("none");
        command.push_back("0");
    }
    return {std::move(command)};
}

}  // namespace

bool IsAdapterName(std::string_view adapter, AddressTool tool) {
    if (tool == AddressTool::kNetsh) return IsWindowsAdapterName(adapter);
    if (adapter.empty() || adapter.size() > kMaxAdapterNameChars) return false;
    if (adapter.front() == '-' || adapter == "." || adapter == "..") return false;
    for (const char c : adapter) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

std::vector<CommandLine> AddressCommands(const NetworkRecord& record, std::string_view adapter,
                                         AddressTool tool) {
    const std::string dev(adapter);
    if (tool == AddressTool::kNetsh) return NetshCommands(record, dev);
    const char* const ip = AddressProgram(AddressTool::kIp);
    const int prefix = PrefixLength(record.Mask).value_or(32);
    CommandLine add{ip, "-4", "address", "add",
                    DottedText(record.Address) + "/" + std::to_string(prefix)};
    // The broadcast address follows from the mask, as on the instrument PC; a /31 or /32
    // subnet has none.
    if (prefix <= 30) {
        add.push_back("broadcast");
        add.push_back("+");
    }
    add.push_back("dev");
    add.push_back(dev);

    std::vector<CommandLine> commands{
        {ip, "-4", "address", "flush", "dev", dev},
        std::move(add),
        {ip, "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", dev},
    };
    if (record.NoGateway == 0) {
        commands.push_back({ip, "-4", "route", "add", "default", "via", DottedText(record.Gateway),
                            "dev", dev, "metric", "1"});
    }
    return commands;
}

std::string CommandText(const CommandLine& command) {
    std::string text;
    for (const std::string& argument : command) {
        if (!text.empty()) text += ' ';
        if (argument.find(' ') != std::string::npos) {
            text += '"' + argument + '"';
        } else {
            text += argument;
        }
    }
    return text;
}

}  // namespace zum::services
