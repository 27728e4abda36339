#include "services/network_config.h"

#include <cstring>

#include "services/address_command.h"

namespace zum::services {

NetworkConfiguration::NetworkConfiguration(hardware::AuxSerialPort& aux_port,
                                           SystemParameterPipe& pipe,
                                           platform::ProcessRunner& runner, std::string adapter,
                                           platform::Console& console, AddressTool tool)
    : aux_port_(aux_port),
      pipe_(pipe),
      runner_(runner),
      adapter_(std::move(adapter)),
      tool_(tool),
      program_path_(runner.ResolveProgram(AddressProgram(tool))),
      console_(console) {}

bool NetworkConfiguration::QueryNetworkSettings() {
    return pipe_.QueryNetworkSettings(record_);
}

bool NetworkConfiguration::SendNetworkRecord() {
    const NetworkRecordBytes bytes = EncodeNetworkRecord(record_);
    return aux_port_.WriteNetworkRecordFrame(bytes);
}

void NetworkConfiguration::AnswerNetworkQuery() {
    QueryNetworkSettings();
    SendNetworkRecord();
}

void NetworkConfiguration::ApplyNetworkRecord(std::span<const uint8_t> payload) {
    // A short or failed read keeps the stored record, which is applied again: what the
    // controller asked for cannot be known, and the stored settings are the last ones it
    // was sent or sent itself. A whole record replaces the stored one even when it is then
    // refused below, so a later short frame is refused the same way.
    if (payload.size() == hardware::kNetworkRecordBytes) {
        record_ = DecodeNetworkRecord(payload.first<hardware::kNetworkRecordBytes>());
    }

    // The record comes from outside: it is checked before any of it reaches a command.
    // A record of 0.0.0.0 (nothing known yet) or a broken mask would take the instrument
    // off the network, so it is refused rather than applied.
    if (const std::optional<std::string> refusal = RefuseNetworkRecord(record_)) {
        console_.Printf("Network settings not applied: %s\n", refusal->c_str());
        return;
    }
    const bool adapter_set = !adapter_.empty();
    if (adapter_set && !IsAdapterName(adapter_, tool_)) {
        console_.Printf("Network settings not applied: network.adapter is not an interface name\n");
        return;
    }

    for (const CommandLine& command :
         AddressCommands(record_, adapter_set ? adapter_ : kUnsetAdapterText, tool_)) {
        console_.Printf("%s\n", CommandText(command).c_str());
        if (!adapter_set) continue;
        if (!program_path_) {
            console_.Printf("Network command not started: %s not found in %s\n",
                            AddressProgram(tool_), platform::kSystemProgramPath);
            return;
        }
        CommandLine resolved = command;
        resolved.front() = *program_path_;
        const platform::ProcessResult result = runner_.Run(resolved);
        if (!result.output.empty()) {
            // The console takes text without zero bytes; a program's output may hold some.
            std::string output = result.output;
            std::erase(output, '\0');
            console_.Write(output);
        }
        if (result.outcome == platform::ProcessResult::Outcome::kNotStarted) {
            // Without the command program nothing that follows can run either.
            console_.Printf("Network command not started: %s\n", std::strerror(result.error));
            return;
        }
        if (result.outcome == platform::ProcessResult::Outcome::kTimedOut) {
            // A command that hangs is ended; what follows it depends on it, so it is not run.
            console_.Printf("Network command timed out and was ended: %s\n",
                            CommandText(command).c_str());
            return;
        }
    }
    if (!adapter_set) console_.Printf("network.adapter is not set: nothing was run\n");
}

}  // namespace zum::services
