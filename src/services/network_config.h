// Network configuration: the auxiliary controller's view of the computer's network settings.
//
// What it owns: the one NetworkRecord (all zero at start). It learns the settings from the
// system service (SystemParameterPipe::QueryNetworkSettings, at start-up and on request
// frame type 6), sends them to the controller as frame type 1 (at start-up, once the
// controller's port is open, and in answer to frame type 6), and applies the settings the controller sends with frame type 2
// by running the address-configuration commands (address_command) through the process
// runner. It is the AuxRequestHandler of PollAuxSerial. Main thread only: start-up and the
// main loop's auxiliary poll.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "hardware/aux_poll.h"
#include "hardware/aux_serial_port.h"
#include "platform/console.h"
#include "platform/process_runner.h"
#include "services/address_command.h"
#include "services/network_record.h"
#include "services/system_parameters.h"

namespace zum::services {

// What stands for the adapter in the commands printed while network.adapter is empty.
inline constexpr const char* kUnsetAdapterText = "<network.adapter>";

class NetworkConfiguration final : public hardware::AuxRequestHandler {
  public:
    // `adapter`: the interface the settings apply to (network.adapter); empty: the commands
    // are printed and not run. The address-configuration program is resolved here, once, at
    // start-up (ProcessRunner::ResolveProgram), and run by that path from then on. `tool`:
    // whose commands (the host's; tests of the sequence pick one). The references must
    // outlive the configuration.
    NetworkConfiguration(hardware::AuxSerialPort& aux_port, SystemParameterPipe& pipe,
                         platform::ProcessRunner& runner, std::string adapter,
                         platform::Console& console, AddressTool tool = kHostAddressTool);

    // The network settings from the system service into the record; a service that cannot
    // be reached leaves the record as it was (false then).
    bool QueryNetworkSettings();
    // Frame type 1: the type byte and the 14 record bytes in one write. False when the write
    // failed ("WriteSerialPort error\n").
    bool SendNetworkRecord();

    // Frame type 2 (ApplyNetworkRecord). Exactly 14 bytes replace the record; anything
    // else keeps it. The record is then applied: each command is printed ("%s\n") and run,
    // and whatever it writes is passed to the console; its exit status is not used and
    // nothing goes back to the controller. A record that cannot be applied safely (see
    // RefuseNetworkRecord), or an adapter name that is not an interface name, prints one
    // line and runs nothing. A command that could not start, or that did not end within the
    // runner's time-out (it is ended), prints one line and the commands after it are not run.
    void ApplyNetworkRecord(std::span<const uint8_t> payload) override;
    // Frame type 6: QueryNetworkSettings, then SendNetworkRecord.
    void AnswerNetworkQuery() override;

    const NetworkRecord& Record() const { return record_; }

  private:
    hardware::AuxSerialPort& aux_port_;
    SystemParameterPipe& pipe_;
    platform::ProcessRunner& runner_;
    const std::string adapter_;
    const AddressTool tool_;
    // The absolute path of the address-configuration program, or nothing when the system
    // has none.
    const std::optional<std::string> program_path_;
    platform::Console& console_;
    NetworkRecord record_;  // the one NetworkRecord, all zero at start
};

}  // namespace zum::services
