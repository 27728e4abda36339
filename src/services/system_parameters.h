// The system-parameter pipe: system values relayed to the auxiliary controller, and the
// network settings asked of the system service.
//
// The system service on the instrument PC answers two questions over the local pipe (one
// connection per question, pipe_exchange): "GETPARAMETERS\n", a text of system values
// (the processor temperature among them) that ForwardSystemParameters relays to the
// controller as frame type 5 about every 3 s from the main loop; and "GETNETWORK\n", the
// network settings, which QueryNetworkSettings parses into the network record (at
// start-up and when the controller asks with frame type 6). A service that is missing or
// busy is reported as "CreateFile failed with error %d\n"; nothing is sent and the record
// is left as it was. Main thread only; frame type 5 goes out under the auxiliary port's
// lock.
#pragma once

#include <string>

#include "hardware/aux_serial_port.h"
#include "platform/console.h"
#include "services/network_record.h"

namespace zum::services {

inline constexpr const char* kSystemValuesRequest = "GETPARAMETERS\n";
inline constexpr const char* kNetworkRequest = "GETNETWORK\n";

class SystemParameterPipe {
  public:
    // `pipe_path`: the system service's socket. The references must outlive the pipe.
    SystemParameterPipe(std::string pipe_path, hardware::AuxSerialPort& aux_port,
                        platform::Console& console);

    // Asks for the system values and sends them as frame type 5: the type byte, the count
    // n (32-bit little-endian), n bytes, in one write. A text longer than the controller's
    // frame buffer holds (hardware::kMaxSystemValuesBytes) is cut to that length and said
    // so in one console line. False when the pipe could not be opened or the write failed.
    bool ForwardSystemParameters();

    // Asks for the network settings and parses them into `record` (network_reply). False,
    // with `record` untouched, when the pipe could not be opened.
    bool QueryNetworkSettings(NetworkRecord& record);

  private:
    std::string pipe_path_;
    hardware::AuxSerialPort& aux_port_;
    platform::Console& console_;
};

}  // namespace zum::services
