// The command table: every command code the server answers, with its handler.
//
// Each command group (identification, sweep, calibration, ...) is a class that owns
// references to the subsystems it drives and registers its handlers here. The dispatcher
// looks a frame's code up in the table; codes not registered are ignored. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

#include "link/peer.h"
#include "protocol/command_codes.h"

namespace zum::commands {

// One dispatched request: where it came from, its code and payload, and how to reply.
class CommandRequest {
  public:
    CommandRequest(bool from_main_slot, link::Peer& peer, uint32_t code,
                   std::span<const uint8_t> payload)
        : from_main_slot_(from_main_slot), peer_(peer), code_(code), payload_(payload) {}

    bool FromMainSlot() const { return from_main_slot_; }
    uint32_t Code() const { return code_; }
    // The whole payload, tag included (offset 0 = first tag byte). Its length is at least
    // the command's registered minimum.
    std::span<const uint8_t> Payload() const { return payload_; }
    const uint8_t* At(size_t offset) const { return payload_.data() + offset; }

    // Reply with this payload, same command code, on the slot the request came from.
    void Reply(std::span<const uint8_t> reply) { peer_.SendReply(code_, reply); }
    // Reply with the first byte of the request's tag.
    void ReplyTagEcho() {
        const uint8_t byte = payload_.empty() ? 0 : payload_[0];
        peer_.SendReply(code_, {&byte, 1});
    }
    // Reply with a single zero byte.
    void ReplyZeroByte() {
        const uint8_t byte = 0;
        peer_.SendReply(code_, {&byte, 1});
    }

  private:
    bool from_main_slot_;
    link::Peer& peer_;
    uint32_t code_;
    std::span<const uint8_t> payload_;
};

using CommandHandler = std::function<void(CommandRequest&)>;

struct CommandEntry {
    const char* name = "";         // e.g. "CmdGetIdentity"
    size_t min_request_bytes = 0;  // payload bytes the handler reads (tag included)
    CommandHandler handler;        // empty until the command's group is built
};

// The full table of codes. Every code of the protocol is listed with its name and minimum
// request length from the start, so that lengths are checked even before a command's group
// exists; a code whose handler is not yet registered is accepted and ignored.
class CommandTable {
  public:
    CommandTable();

    // Installs the handler of a listed code. Returns false for a code not in the table.
    bool Register(uint32_t code, CommandHandler handler);
    bool Register(protocol::CommandCode code, CommandHandler handler);
    // The entry of a code, or null for a code the protocol does not have.
    const CommandEntry* Find(uint32_t code) const;
    // All listed codes, ascending.
    std::vector<uint32_t> Codes() const;

  private:
    std::map<uint32_t, CommandEntry> entries_;
};

}  // namespace zum::commands
