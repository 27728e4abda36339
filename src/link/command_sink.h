// Where a connection slot hands each complete, checked frame: the command dispatcher.
#pragma once

#include <cstdint>
#include <span>

#include "link/peer.h"

namespace zum::link {

class CommandSink {
public:
    virtual ~CommandSink() = default;
    // Runs the command of one received frame on the main thread. `from_main_slot` tells
    // which slot it came from; `peer` is where the reply goes; `payload` is the frame's
    // payload (offset 20 of the receive buffer), valid only during the call. Returns 0.
    virtual int DispatchCommand(bool from_main_slot, Peer& peer, uint32_t code,
                                std::span<const uint8_t> payload) = 0;
};

}  // namespace zum::link
