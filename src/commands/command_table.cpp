#include "commands/command_table.h"

#include "protocol/command_codes.h"

namespace zum::commands {

// Every code of the protocol with its name and its minimum request length, which comes from
// the request's layout (protocol/command_codes.h).
CommandTable::CommandTable() {
    for (const protocol::CommandListing& listing : protocol::Commands()) {
        entries_.emplace(protocol::Wire(listing.code),
                         CommandEntry{listing.name, listing.min_request_bytes, {}});
    }
}

bool CommandTable::Register(protocol::CommandCode code, CommandHandler handler) {
    return Register(protocol::Wire(code), std::move(handler));
}

bool CommandTable::Register(uint32_t code, CommandHandler handler) {
    auto it = entries_.find(code);
    if (it == entries_.end()) return false;
    it->second.handler = std::move(handler);
    return true;
}

const CommandEntry* CommandTable::Find(uint32_t code) const {
    auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<uint32_t> CommandTable::Codes() const {
    std::vector<uint32_t> codes;
    codes.reserve(entries_.size());
    for (const auto& [code, entry] : entries_) codes.push_back(code);
    return codes;
}

}  // namespace zum::commands
