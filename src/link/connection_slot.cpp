#include "link/connection_slot.h"

#include <cstdio>
#include <utility>

#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "link/frame_sender.h"

namespace zum::link {

void FormatAddressText(const uint8_t (&address)[4], char (&text)[kAddressTextBytes]) {
    std::snprintf(text, kAddressTextBytes, "%d.%d.%d.%d", address[0], address[1], address[2],
                  address[3]);
}

ConnectionSlot::ConnectionSlot(bool main_slot, platform::Console& console,
                               LastClientRecord& last_client, CommandSink& sink,
                               const SlotOptions& options)
    : prefix_(main_slot ? "TcpProcess" : "AuxTcpProcess"),
      console_(console),
      last_client_(last_client),
      options_(options),
      Receiver(console, ClientSocket, sink, *this, main_slot),
      ReplyBuffer(kMaxFrameBytes) {}

int ConnectionSlot::Poll(platform::Socket& listener) {
    switch (ConnectionState) {
        case kSlotWaiting:
            if (AcceptClient(listener) != 0) return -1;
            break;
        case kSlotConnected:
            // The receiver (bad frame, failed receive, peer gone, keepalive), a cut reply
            // during its dispatch, or a frame that takes too long move a connected slot to
            // closing; a client idle between whole frames is never closed.
            if (Receiver.ReceiveFrameStep() == StepResult::kCloseSlot) {
                ConnectionState = kSlotClosing;
            } else if (FrameTimedOut()) {
                console_.Printf("%s: Frame not complete within %u ms, closing client\n", prefix_,
                                options_.frame_timeout_ms);
                ConnectionState = kSlotClosing;
            }
            break;
        case kSlotClosing:
            if (CloseClient() != 0) return -1;
            break;
        default:
            break;
    }
    return 0;
}

bool ConnectionSlot::FrameTimedOut() {
    if (!Receiver.FrameIncomplete()) {
        frame_timing_ = false;
        return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!frame_timing_) {
        frame_timing_ = true;
        frame_begun_at_ = now;
        return false;
    }
    // Only a read that came short shows the client to be late: after a pass that the server
    // itself spent elsewhere (a long command on the other slot) the bytes may all be
    // waiting, and the next steps take them.
    return Receiver.LastReadCameShort() &&
           now - frame_begun_at_ > std::chrono::milliseconds(options_.frame_timeout_ms);
}

int ConnectionSlot::AcceptClient(platform::Socket& listener) {
    platform::AcceptResult accepted = listener.Accept();
    switch (accepted.outcome) {
        case platform::AcceptOutcome::kWouldBlock:
            return 0;
        case platform::AcceptOutcome::kError:
            console_.Printf("%s: TRUNE ERROR: Error calling accept()\n", prefix_);
            return -1;
        case platform::AcceptOutcome::kAccepted:
            break;
    }
    uint8_t address[4];
    for (size_t i = 0; i < 4; ++i) address[i] = accepted.peer_address[i];
    if (!options_.allow.Allows(address)) {
        // Closed before it is served; the slot keeps waiting and the last client is kept.
        char text[kAddressTextBytes];
        FormatAddressText(address, text);
        console_.Printf("%s: Client: %s refused: not in the allowed networks\n", prefix_, text);
        return 0;  // the accepted socket closes as it goes out of scope
    }
    // Without keepalive a peer that lost power or its cable would hold the slot until the
    // server restarts. A failure to set it is reported and the client served all the same.
    const int keepalive = accepted.client.SetKeepAlive(kKeepAliveIdleS, kKeepAliveIntervalS,
                                                       kKeepAliveCount, kUnacknowledgedTimeoutMs);
    // The accepted socket comes non-blocking from the platform layer.
    ClientSocketNumber = accepted.client.Number();
    ClientSocket.Attach(std::move(accepted.client));
    for (size_t i = 0; i < 4; ++i) ClientAddressBytes[i] = address[i];
    FormatAddressText(ClientAddressBytes, AddressText);
    console_.Printf("%s: Client: %s Connected\n", prefix_, AddressText);
    if (keepalive != 0) console_.Printf("%s: keepalive not set: %d\n", prefix_, keepalive);
    frame_timing_ = false;
    ConnectionState = kSlotConnected;
    Receiver.StartConnection();
    return 0;
}

int ConnectionSlot::CloseClient() {
    console_.Printf("%s: Closing client: %d\n", prefix_, ClientSocketNumber);
    // On a close error the slot stays closing and the close is tried again at the next pass.
    // The POSIX layer has released the descriptor anyway, so that retry closes nothing.
    if (ClientSocket.Close() != 0) {
        console_.ErrorPrintf("TRUNE ERROR: Error calling close()\n");
        return -1;
    }
    // The client that spoke last is gone: its address no longer counts, its text stays.
    if (last_client_.TextEquals(AddressText)) last_client_.LastClientAddress = 0;
    ConnectionState = kSlotWaiting;
    return 0;
}

int ConnectionSlot::SendReply(uint32_t code, std::span<const uint8_t> payload) {
    // A slot marked for closing has a stream that may end mid-frame: nothing more goes out.
    if (ConnectionState != kSlotConnected) return -1;
    const SendFrameResult result = SendFrame(ClientSocket, code, payload, ReplyBuffer);
    if (result == SendFrameResult::kCut) {
        // Part of the frame may have left: the client can no longer find the next frame.
        console_.Printf("%s: Reply not sent whole, closing client\n", prefix_);
        ConnectionState = kSlotClosing;
    }
    return result == SendFrameResult::kSent ? 0 : -1;
}

uint32_t ConnectionSlot::ClientAddress() const {
    // The four bytes as one value the way they lie in memory on the little-endian PC:
    // 192.168.1.20 is 0x1401A8C0.
    return LoadLe32(ClientAddressBytes);
}

}  // namespace zum::link
