#include "client/recording_client.h"

#include "protocol/parameter_requests.h"

namespace zum::client {

Result<uint8_t> SetRecording(Client& client, RecordingAction action) {
    auto reply =
        client.Request(kCmdRecording, protocol::EncodeSingleValue(static_cast<uint8_t>(action)));
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), client.Options().tag[0]);
}

}  // namespace zum::client
