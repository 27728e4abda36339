// Command dispatcher: runs the command of every received frame.
//
// Owns nothing but references: the command table (which handlers exist), the last-client
// record (who spoke last) and the console. Called by the connection slots on the main
// thread; each handler replies at most once, on the slot the request came from.
#pragma once

#include "commands/command_table.h"
#include "link/command_sink.h"
#include "link/last_client.h"
#include "platform/console.h"

namespace zum::commands {

// Commands with this bit set do not change the last client.
inline constexpr uint32_t kNoLastClientBit = 0x8000;

class Dispatcher : public link::CommandSink {
public:
    Dispatcher(const CommandTable& table, link::LastClientRecord& last_client,
               platform::Console& console)
        : table_(table), last_client_(last_client), console_(console) {}

    int DispatchCommand(bool from_main_slot, link::Peer& peer, uint32_t code,
                        std::span<const uint8_t> payload) override;

private:
    const CommandTable& table_;
    link::LastClientRecord& last_client_;
    platform::Console& console_;
};

}  // namespace zum::commands
