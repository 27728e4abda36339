// Which client addresses the listener serves: the optional allow-list of the settings.
//
// Built once at start-up from the `[network] allow` entries ("192.168.1.0/24", or one
// address "10.0.0.7", which is /32); asked by each connection slot when it accepts a
// client, with the four address bytes as accepted (network order). An empty list serves
// everyone. An entry that cannot be read (reported when the settings are read) matches no
// address, so a mistyped list never opens the instrument to everyone. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zum::link {

// One network of the list: the address bits that must match under the prefix mask.
struct AllowedNetwork {
    uint32_t network = 0;  // host byte order, bits outside the mask zero
    uint32_t mask = 0;     // prefix mask, host byte order
};

// Reads "a.b.c.d/n" (n 0 to 32) or "a.b.c.d". Nothing when the text is not one of these;
// then `problem` says why. Host bits set under the mask ("192.168.1.5/24") are accepted
// and ignored: the network is what the prefix says.
std::optional<AllowedNetwork> ParseAllowedNetwork(std::string_view text, std::string& problem);

class AddressFilter {
  public:
    AddressFilter() = default;
    // From the settings' entries; unreadable ones count as entries that match nothing.
    explicit AddressFilter(std::span<const std::string> entries);

    // True when a client at `address` (network byte order) may be served.
    bool Allows(const uint8_t (&address)[4]) const;

  private:
    bool restricted_ = false;  // false: the list was empty, everyone is served
    std::vector<AllowedNetwork> networks_;
};

}  // namespace zum::link
