#include "link/client_link.h"

#include <utility>

namespace zum::link {

ClientLink::ClientLink(platform::Console& console, LastClientRecord& last_client, CommandSink& sink,
                       SlotOptions options)
    : console_(console),
      options_(std::move(options)),
      main_slot_(true, console, last_client, sink, options_),
      aux_slot_(false, console, last_client, sink, options_) {}

platform::WaitResult ClientLink::WaitForActivity(int32_t timeout_ms) const {
    const platform::Socket* watched[3] = {};
    size_t count = 0;
    bool accepting = false;
    for (const ConnectionSlot* slot : {&main_slot_, &aux_slot_}) {
        switch (slot->connection_state()) {
            case kSlotWaiting:
                accepting = true;
                break;
            case kSlotConnected:
                if (!slot->receiver().NeedsBytes()) return {platform::WaitOutcome::kReady, 0};
                watched[count++] = &slot->client_socket();
                break;
            default:  // closing: the next poll closes at once
                return {platform::WaitOutcome::kReady, 0};
        }
    }
    // The listener only while a slot can take a client: a third one waiting in the backlog
    // must not wake every pass.
    if (accepting) watched[count++] = &ListenSocket;
    return platform::WaitAnyReadable(std::span<const platform::Socket* const>(watched, count),
                                     timeout_ms);
}

int ClientLink::SetUpListener(const std::string& port_text, const std::string& bind_host) {
    ListenSocket.Close();
    platform::Socket listener;
    platform::ResolvedAddress address;
    // Every failure releases what the steps so far acquired, the socket library last.
    const auto fail = [&](int code) {
        listener.Close();
        address.Free();
        platform::CleanUpSocketLibrary();
        return code;
    };

    const int resolved = address.ResolvePassive(bind_host, port_text);
    if (resolved != 0) {
        console_.Printf("getaddrinfo failed with error: %d\n", resolved);
        return fail(kListenerResolveFailed);
    }

    const int opened = listener.Open(address);
    if (opened != 0) {
        console_.Printf("socket failed with error: %ld\n", static_cast<long>(opened));
        return fail(kListenerSocketFailed);
    }

    // A blocking listener would stall the main loop in accept, and without address reuse a
    // restart would be refused while old connections sit in TIME_WAIT: either failure ends
    // the set-up like the other steps, with a text of its own.
    const int non_blocking = listener.SetNonBlocking();
    if (non_blocking != 0) {
        console_.Printf("set non-blocking failed with error: %d\n", non_blocking);
        return fail(kListenerOptionFailed);
    }
    const int reuse = listener.SetReuseAddress();
    if (reuse != 0) {
        console_.Printf("setsockopt failed with error: %d\n", reuse);
        return fail(kListenerOptionFailed);
    }

    const int bound = listener.Bind(address);
    if (bound != 0) {
        console_.Printf("bind failed with error: %d\n", bound);
        return fail(kListenerBindFailed);
    }
    address.Free();

    // Backlog 1: while both slots are busy one more client may wait to be accepted.
    const int listening = listener.Listen(1);
    if (listening != 0) {
        console_.Printf("listen failed with error: %d\n", listening);
        return fail(kListenerListenFailed);
    }

    ListenSocket = std::move(listener);
    return 0;
}

}  // namespace zum::link
