#include "commands/dispatcher.h"

namespace zum::commands {

int Dispatcher::DispatchCommand(bool from_main_slot, link::Peer& peer, uint32_t code,
                                std::span<const uint8_t> payload) {
    // The sender becomes the last client for every command without bit 15, also for codes
    // the table does not have and for requests that turn out too short.
    if ((code & kNoLastClientBit) == 0) {
        last_client_.LastClientAddress = peer.ClientAddress();
        last_client_.SetText(peer.ClientAddressText());
    }

    const CommandEntry* entry = table_.Find(code);
    if (entry == nullptr) return 0;  // unknown code: no handler, no reply

    // A request shorter than the parameters its handler reads is treated like an unknown
    // code (no effect, no reply), so that no handler reads past the received payload.
    if (payload.size() < entry->min_request_bytes) {
        console_.Printf("%s: request of %zu bytes is shorter than %zu, ignored\n", entry->name,
                        payload.size(), entry->min_request_bytes);
        return 0;
    }
    if (!entry->handler) return 0;  // a command whose group is not built yet

    CommandRequest request(from_main_slot, peer, code, payload);
    entry->handler(request);
    return 0;
}

}  // namespace zum::commands
