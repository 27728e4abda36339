#include "hardware/aux_poll.h"

#include "common/byte_order.h"

namespace zum::hardware {

AuxSerialPoll::AuxSerialPoll(AuxSerialPort& port, const uint32_t& last_client_address,
                             AuxRequestHandler& requests)
    : port_(port), LastClientAddress(last_client_address), requests_(requests) {}

void AuxSerialPoll::PollAuxSerial() {
    // 1. One type byte; the port's time-outs bound the wait to about 60 ms.
    uint8_t type[1] = {};
    if (port_.Read(type) == 1) {
        // 2. The controller's requests.
        if (type[0] == kAuxFrameApplyNetwork) {
            // The record is read here, right behind its type byte, so that its 14 bytes are
            // never taken for type bytes by the next polls, whatever the handler does.
            uint8_t payload[kNetworkRecordBytes] = {};
            const int32_t read = port_.Read(payload);
            requests_.ApplyNetworkRecord(
                std::span<const uint8_t>(payload, read > 0 ? static_cast<size_t>(read) : 0));
        } else if (type[0] == kAuxFrameNetworkQuery) {
            requests_.AnswerNetworkQuery();
        }
    }

    // 3. The commanding client's address. LastClientAddress holds the four bytes as they lie
    //    in memory on the little-endian instrument PC, so its little-endian bytes are the
    //    address in address order.
    std::array<uint8_t, kClientAddressBytes> address{};
    StoreLe32(address.data(), LastClientAddress);
    if (address != last_sent_address_) {
        last_sent_address_ = address;
        port_.WriteClientAddressFrame(address);
    }
}

}  // namespace zum::hardware
