#include "client/recording_client.h"

#include <array>

namespace zum::client {

Result<uint8_t> SetRecording(Client& client, RecordingAction action) {
    const std::array<uint8_t, 1> parameters = {static_cast<uint8_t>(action)};
    auto reply = client.Request(kCmdRecording, parameters);
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), client.Options().tag[0]);
}

}  // namespace zum::client
