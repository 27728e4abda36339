#include "commands/store_commands.h"

#include "common/byte_order.h"
#include "protocol/parameter_requests.h"

namespace zum::commands {
std::optional<std::vector<store::TrackingCalPoint>> DecodeTrackingPoints(
    std::span<const uint8_t> payload) {
    // The count comes off the wire: the decoder checks it against what arrived before
    // anything is allocated, so a malformed request can neither overrun the payload nor
    // empty the table.
    const auto decoded = protocol::DecodeTrackingCal(payload);
    if (!decoded) return std::nullopt;
    std::vector<store::TrackingCalPoint> points(decoded->size());
    for (size_t i = 0; i < points.size(); ++i) {
        points[i].CalibFreq = (*decoded)[i].CalibFreq;
        points[i].CalibLevel = (*decoded)[i].CalibLevel;
        points[i].CalibRefLevel = (*decoded)[i].CalibRefLevel;
    }
    return points;
}

std::vector<uint8_t> EncodeTrackingReply(const store::TrackingCalTable& points) {
    std::vector<uint8_t> reply;
    reply.reserve(4 + points.size() * store::kTrackingCalPointBytes);
    LeWriter out(reply);
    out.I32(static_cast<int32_t>(points.size()));
    for (const auto& point : points) {
        out.U64(point.CalibFreq);
        out.F32(point.CalibLevel);
        out.I32(point.CalibRefLevel);
    }
    return reply;
}

std::vector<uint8_t> EncodePreselReply(const store::PreselBandStops& stops) {
    std::vector<uint8_t> reply;
    reply.reserve(4 + stops.size() * 8);
    LeWriter out(reply);
    out.I32(static_cast<int32_t>(stops.size()));
    for (uint64_t stop : stops) out.U64(stop);
    return reply;
}

void StoreCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kReadTrackingCal,
                   [this](CommandRequest& r) { ReadTrackingCal(r); });
    table.Register(CommandCode::kStoreTrackingCal,
                   [this](CommandRequest& r) { StoreTrackingCal(r); });
    table.Register(CommandCode::kSetTrackingCal, [this](CommandRequest& r) { SetTrackingCal(r); });
    table.Register(CommandCode::kReloadSettings, [this](CommandRequest& r) { ReloadSettings(r); });
    table.Register(CommandCode::kReadPreselBands,
                   [this](CommandRequest& r) { ReadPreselBands(r); });
    table.Register(CommandCode::kCopyCalSection, [this](CommandRequest& r) { CopyCalSection(r); });
}

void StoreCommands::ReadTrackingCal(CommandRequest& request) {
    // The table changes only on this thread, so reading it needs no lock.
    request.Reply(EncodeTrackingReply(store_.TrackingCal()));
}

void StoreCommands::StoreTrackingCal(CommandRequest& request) {
    const auto points = DecodeTrackingPoints(request.Payload());
    if (!points) return;  // like a short request: no effect, no reply
    const store::StoreOutcome outcome = store_.StoreTrackingCal(*points, &engine_mutex_);
    outcomes_.Record(store::OperationKind::kTrackingCalStore, outcome.ok, outcome.reason);
    request.ReplyTagEcho();
}

void StoreCommands::SetTrackingCal(CommandRequest& request) {
    const auto points = DecodeTrackingPoints(request.Payload());
    if (!points) return;  // like a short request: no effect, no reply
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        store_.SetTrackingCal(*points);
    }
    request.ReplyTagEcho();
}

// Every table is read fresh outside EngineMutex and the whole set replaces the tables in
// force under it, tracking points and preselector bands included; a load that fails keeps
// the tables in force (a reload must not leave the receiver on defaults).
void StoreCommands::ReloadSettings(CommandRequest& request) {
    const store::StoreOutcome outcome = store_.LoadAllSettings(&engine_mutex_);
    outcomes_.Record(store::OperationKind::kReloadSettings, outcome.ok, outcome.reason);
    request.ReplyZeroByte();
}

void StoreCommands::ReadPreselBands(CommandRequest& request) {
    request.Reply(EncodePreselReply(store_.PreselBands()));
}

void StoreCommands::CopyCalSection(CommandRequest& request) {
    const auto decoded = protocol::DecodeCopyCalSection(request.Payload());
    if (!decoded) return;
    const uint64_t copy_hz = decoded->copy_hz;
    const uint64_t from_hz = decoded->from_hz;
    const uint64_t to_hz = decoded->to_hz;
    const uint8_t selector = decoded->table_selector;
    request.ReplyTagEcho();
    // The frequencies are shown as 32-bit values, the width of the console's fields.
    console_.Printf("\nCopy Cal cmd\n");
    console_.Printf("Copy: %u\n", static_cast<unsigned>(copy_hz));
    console_.Printf("From %u\n", static_cast<unsigned>(from_hz));
    console_.Printf("To %u\n", static_cast<unsigned>(to_hz));
    store::StoreOutcome outcome;
    {
        // Unlike the reloads, the copy keeps EngineMutex for its database work on purpose:
        // a calibration sweep inserts its points under it (acquisition thread), and must not
        // insert rows into the table mid-copy or move CurrentCalTable under it. The waits
        // are bounded by the store's wait budget.
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        store_.SetCurrentCalTable(store::CalTableForSelector(selector));
        outcome = store_.CopyCalTableSection(copy_hz, from_hz, to_hz);
    }
    outcomes_.Record(store::OperationKind::kCopyCalSection, outcome.ok, outcome.reason);
}

}  // namespace zum::commands
