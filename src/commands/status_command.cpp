#include "commands/status_command.h"

#include "common/byte_order.h"

namespace zum::commands {
namespace {

// `text` cut to at most kMaxStatusTextBytes without splitting a UTF-8 sequence.
std::string_view Bounded(const std::string& text) {
    size_t n = std::min(text.size(), kMaxStatusTextBytes);
    if (n < text.size()) {
        while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
    }
    return std::string_view(text).substr(0, n);
}

void PutText(LeWriter<std::vector<uint8_t>>& out, const std::string& text) {
    const std::string_view bounded = Bounded(text);
    out.U16(static_cast<uint16_t>(bounded.size()));
    out.Bytes(bounded.data(), bounded.size());
}

}  // namespace

std::vector<uint8_t> EncodeServerStatus(const ServerStatus& status) {
    std::vector<uint8_t> reply;
    LeWriter out(reply);
    out.U8(status.running_on_defaults ? 1 : 0);
    const size_t outcomes = std::min<size_t>(status.outcomes.size(), 255);
    out.U8(static_cast<uint8_t>(outcomes));
    for (size_t i = 0; i < outcomes; ++i) {
        const auto& [kind, outcome] = status.outcomes[i];
        out.U8(static_cast<uint8_t>(kind));
        out.U32(outcome.sequence);
        out.U8(outcome.ok ? 1 : 0);
        PutText(out, outcome.reason);
    }
    const size_t problems = std::min<size_t>(status.problems.size(), 255);
    out.U8(static_cast<uint8_t>(problems));
    for (size_t i = 0; i < problems; ++i) PutText(out, status.problems[i]);
    return reply;
}

void StatusCommand::Register(CommandTable& table) {
    table.Register(protocol::CommandCode::kGetServerStatus,
                   [this](CommandRequest& r) { GetServerStatus(r); });
}

void StatusCommand::GetServerStatus(CommandRequest& request) {
    ServerStatus status;
    status.running_on_defaults = store_.RunningOnDefaults();
    for (const store::OperationKind kind :
         {store::OperationKind::kReloadSettings, store::OperationKind::kTrackingCalStore,
          store::OperationKind::kCopyCalSection, store::OperationKind::kCalibrationStore}) {
        if (auto latest = outcomes_.Latest(kind)) status.outcomes.emplace_back(kind, *latest);
    }
    status.problems = problems_;
    request.Reply(EncodeServerStatus(status));
}

}  // namespace zum::commands
