// PollAuxSerial: the main loop's look at the auxiliary controller on COM1, about every 1.5 s.
//
// Each poll reads one type byte from the controller and hands its requests on: frame type 2
// (new network settings, 14 bytes follow) and frame type 6 (a request for the network
// settings) go to an AuxRequestHandler; any other byte is read and ignored. Then it compares
// the commanding client's address (LastClientAddress, which the dispatcher and the slot
// close keep) with the one the controller was sent last, and sends frame type 4 when it
// changed: the controller shows who is in command, and 0.0.0.0 when that client went away.
// The poll reads the address where the server keeps it (LastClientRecord's LastClientAddress,
// link/last_client.h) through a reference to its four bytes, so it needs nothing else of the
// client link.
// The controller starts out as having been sent 0.0.0.0, so nothing goes out until a
// client has sent a command.
//
// Main thread only (the main loop; the address is a main-thread record). The frames go
// out through AuxSerialPort under its own lock, so they never mix with the tracking byte the
// tuning thread sends.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hardware/aux_frames.h"
#include "hardware/aux_serial_port.h"

namespace zum::hardware {

// What the controller can ask of the server. The network configuration implements it; the
// defaults do nothing, so the requests are read and ignored until it is there. Main thread.
class AuxRequestHandler {
  public:
    virtual ~AuxRequestHandler() = default;
    // Frame type 2: apply these network settings (ApplyNetworkRecord). `payload` is what one
    // read of 14 bytes brought: the whole NetworkRecord, fewer bytes when the controller sent
    // fewer within the time-outs, nothing after a failed read (which printed
    // "ReadSerialPort error\n"). Anything but 14 bytes keeps the stored record, which is
    // applied again.
    virtual void ApplyNetworkRecord(std::span<const uint8_t> payload) { (void)payload; }
    // Frame type 6: QueryNetworkSettings, then SendNetworkRecord (frame type 1).
    virtual void AnswerNetworkQuery() {}
};

class AuxSerialPoll {
  public:
    // Every reference must outlive the poll. `last_client_address` is LastClientAddress:
    // the commanding client's IPv4 address in network byte order, 0 when none.
    AuxSerialPoll(AuxSerialPort& port, const uint32_t& last_client_address,
                  AuxRequestHandler& requests);
    AuxSerialPoll(const AuxSerialPoll&) = delete;
    AuxSerialPoll& operator=(const AuxSerialPoll&) = delete;

    // One poll (see the file comment). A failed read prints "ReadSerialPort error\n" and the
    // address comparison still runs; a failed frame type 4 prints "WriteSerialPort error\n"
    // and is not retried (the address counts as sent).
    void PollAuxSerial();

    // The address the controller was sent last, in address order.
    const std::array<uint8_t, kClientAddressBytes>& LastSentClientAddress() const {
        return last_sent_address_;
    }

  private:
    AuxSerialPort& port_;
    const uint32_t& LastClientAddress;
    AuxRequestHandler& requests_;
    std::array<uint8_t, kClientAddressBytes> last_sent_address_{};  // 0.0.0.0 at start
};

}  // namespace zum::hardware
