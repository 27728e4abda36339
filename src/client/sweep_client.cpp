#include "client/sweep_client.h"

#include <string>

namespace zum::client {

Result<uint8_t> SetSweepTable(Client& client, const SweepTable& table) {
    auto parameters = EncodeSweepTableParameters(table);
    if (!parameters) return parameters.error();
    auto reply = client.Request(kCmdSetSweepTable, parameters.value());
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), client.Options().tag[0]);
}

Result<bool> StartManualMode(Client& client) {
    return RequestZeroByteReply(client, kCmdStartManualMode);
}
Result<bool> StopManualMode(Client& client) {
    return RequestZeroByteReply(client, kCmdStopManualMode);
}
Result<bool> SweepStart(Client& client) {
    return RequestZeroByteReply(client, kCmdSweepStart);
}
Result<bool> SweepStop(Client& client) {
    return RequestZeroByteReply(client, kCmdSweepStop);
}

Result<ResultsReply> ReadResults(Client& client, std::span<const uint64_t> freqs_hz,
                                 uint16_t detector_mask) {
    auto reply = client.Request(kCmdReadResults);
    if (!reply) return reply.error();
    return ParseResultsReply(reply.value(), freqs_hz, detector_mask);
}

std::optional<Error> SweepEndedUnmeasured(uint8_t status_seen, size_t received, size_t expected) {
    if (received >= expected || (status_seen & kStatusRingOverflow) != 0) return std::nullopt;
    return Error{ErrorKind::kRefused,
                 "the server ended the sweep after " + std::to_string(received) + " of " +
                     std::to_string(expected) +
                     " entries without measuring the rest (it could not take the measurement "
                     "configuration; its console says why)"};
}

}  // namespace zum::client
