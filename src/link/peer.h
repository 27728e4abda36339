// What a command handler knows of the client a request came from.
//
// The dispatcher and the handlers see a connection slot only through this interface: where
// the reply goes and who the client is. Main thread only.
#pragma once

#include <cstdint>
#include <span>

namespace zum::link {

class Peer {
public:
    virtual ~Peer() = default;
    // Sends one reply frame with this command code and payload (at most 255 980 bytes).
    // A reply is sent whole or not at all; 0 on success, -1 otherwise.
    virtual int SendReply(uint32_t code, std::span<const uint8_t> payload) = 0;
    // The client's IPv4 address, network byte order, as one 32-bit value.
    virtual uint32_t ClientAddress() const = 0;
    // The address as text ("%d.%d.%d.%d"), zero-terminated, at most 15 characters.
    virtual const char* ClientAddressText() const = 0;
};

}  // namespace zum::link
