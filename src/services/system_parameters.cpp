#include "services/system_parameters.h"

#include "services/network_reply.h"
#include "services/pipe_exchange.h"

namespace zum::services {

SystemParameterPipe::SystemParameterPipe(std::string pipe_path, hardware::AuxSerialPort& aux_port,
                                         platform::Console& console)
    : pipe_path_(std::move(pipe_path)), aux_port_(aux_port), console_(console) {}

bool SystemParameterPipe::ForwardSystemParameters() {
    const PipeReply reply = PipeExchange(pipe_path_, kSystemValuesRequest, console_);
    if (reply.open_error != 0) return false;
    std::span<const uint8_t> text = reply.Bytes();
    // The controller's frame buffer is 64 bytes: the start of the text is kept, so the
    // values it begins with still reach the front panel, and the count says what was kept.
    if (text.size() > hardware::kMaxSystemValuesBytes) {
        console_.Printf("System values of %zu bytes cut to %zu\n", text.size(),
                        hardware::kMaxSystemValuesBytes);
        text = text.first(hardware::kMaxSystemValuesBytes);
    }
    return aux_port_.WriteSystemValuesFrame(text);
}

bool SystemParameterPipe::QueryNetworkSettings(NetworkRecord& record) {
    const PipeReply reply = PipeExchange(pipe_path_, kNetworkRequest, console_);
    if (reply.open_error != 0) return false;
    ParseNetworkReply(reply.text, record, console_);
    return true;
}

}  // namespace zum::services
