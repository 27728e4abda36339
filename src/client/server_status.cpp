#include "client/server_status.h"

#include "client/command_codes.h"

namespace zum::client {

Result<ServerStatus> GetServerStatus(Client& client) {
    auto reply = client.Request(kCmdGetServerStatus);
    if (!reply) return reply.error();
    return ParseServerStatus(*reply);
}

std::string OperationName(StoreOperation kind) {
    switch (kind) {
        case StoreOperation::kReloadSettings:
            return "reload";
        case StoreOperation::kTrackingCalStore:
            return "tracking-cal store";
        case StoreOperation::kCopyCalSection:
            return "copy-cal";
        case StoreOperation::kCalibrationStore:
            return "calibration store";
    }
    return "operation";
}

Result<std::optional<OperationOutcome>> NewOutcome(Client& client, StoreOperation kind,
                                                   uint32_t sequence_before) {
    const auto status = GetServerStatus(client);
    if (!status) {
        return Error{
            status.error().kind,
            OperationName(kind) + ": its outcome could not be read: " + status.error().text};
    }
    const OperationOutcome* outcome = status->Find(kind);
    if (outcome == nullptr || outcome->sequence == sequence_before)
        return std::optional<OperationOutcome>{};
    return std::optional<OperationOutcome>{*outcome};
}

Error OutcomeError(const OperationOutcome& outcome) {
    return Error{ErrorKind::kOperationFailed,
                 OperationName(outcome.kind) + " failed: " + outcome.reason};
}

Result<bool> CheckOperationOutcome(Client& client, StoreOperation kind, uint32_t sequence_before) {
    const auto outcome = NewOutcome(client, kind, sequence_before);
    if (!outcome) return outcome.error();
    if (!outcome->has_value()) {
        return Error{ErrorKind::kOperationFailed,
                     OperationName(kind) + " failed: the server recorded no outcome"};
    }
    if (!(*outcome)->ok) return OutcomeError(**outcome);
    return true;
}

}  // namespace zum::client
