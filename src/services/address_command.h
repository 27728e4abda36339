// The operating system's address-configuration commands for a network record.
//
// The controller relies on two variants: a fixed address, mask and default gateway with
// gateway metric 1, or a fixed address and mask with no gateway. On Linux each is a short
// sequence of `ip` commands on the adapter named by network.adapter, every one an argument
// vector that the process runner starts without a shell:
//   ip -4 address flush dev ADAPTER                        the adapter's old addresses go
//   ip -4 address add A.B.C.D/P [broadcast +] dev ADAPTER  the fixed address and mask
//   ip -4 route flush exact 0.0.0.0/0 dev ADAPTER          its old default routes go
//   ip -4 route add default via G.G.G.G dev ADAPTER metric 1   (gateway variant only)
// On Windows each variant is one `netsh` command, the adapter's name one argument of it
// (the runner quotes it for the command line; netsh takes it whole):
//   netsh interface ipv4 set address ADAPTER static A.B.C.D M.M.M.M G.G.G.G 1
//   netsh interface ipv4 set address ADAPTER static A.B.C.D M.M.M.M none 0
// Nothing from outside reaches these vectors unchecked: the record must hold a host
// address, a contiguous mask and, in the gateway variant, a host gateway inside the
// address's subnet; the adapter name must be an interface name of the system (Windows
// adapter names have blanks: "Local Area Connection"). Pure functions; called by the network
// configuration (network_config). The host's command set is the default; both can be asked
// for on either system (the tests check both).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/network_record.h"

namespace zum::services {

using CommandLine = std::vector<std::string>;

// Whose address commands: Linux's `ip` or Windows' `netsh`.
enum class AddressTool { kIp, kNetsh };

#ifdef _WIN32
inline constexpr AddressTool kHostAddressTool = AddressTool::kNetsh;
#else
inline constexpr AddressTool kHostAddressTool = AddressTool::kIp;
#endif

// The program every command of AddressCommands runs (its first word), by name; the network
// configuration resolves it to an absolute path once.
constexpr const char* AddressProgram(AddressTool tool) {
    return tool == AddressTool::kNetsh ? "netsh" : "ip";
}
inline constexpr const char* kAddressProgram = AddressProgram(kHostAddressTool);

// Why `record` cannot be applied (one line's worth, no line end), or nothing when it can.
// The gateway is checked only when NoGateway is 0, as only then is it used.
std::optional<std::string> RefuseNetworkRecord(const NetworkRecord& record);

// True when `adapter` can stand as an interface name in the commands.
// kIp: 1 to 15 characters of letters, digits, '.', '_' and '-', not beginning with '-', not
// "." or "..".
// kNetsh: 1 to 255 printable ASCII characters (blanks among them), none of them a quote
// (it would end the argument on the command line) or '=' (netsh would read NAME=VALUE as a
// named parameter), not beginning with '-' or '/' nor beginning or ending with a blank.
bool IsAdapterName(std::string_view adapter, AddressTool tool = kHostAddressTool);

// The commands that apply `record` to `adapter`, in the order they run. `record` must have
// passed RefuseNetworkRecord; `adapter` is placed as given.
std::vector<CommandLine> AddressCommands(const NetworkRecord& record, std::string_view adapter,
                                         AddressTool tool = kHostAddressTool);

// A command as one console line: its arguments separated by blanks, an argument that holds
// a blank in double quotes (as it stands on a command line).
std::string CommandText(const CommandLine& command);

// Dotted decimal text of four octets.
std::string DottedText(const Ipv4Octets& octets);

}  // namespace zum::services
