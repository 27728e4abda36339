#include "client/soak/request_mix.h"

#include <thread>

#include "client/command_codes.h"
#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "protocol/parameter_requests.h"
#include "protocol/sweep_requests.h"

namespace zum::client::soak {
namespace {

// Codes of the command table (answered or not, depending on what the server has built) and
// codes outside it, which the server must ignore without a reply.
constexpr std::array<uint32_t, 14> kQueryCodes = {
    kCmdGetIdentity,       kCmdGetByteParameters, kCmdGetRealParameters,    kCmdGetWordParameters,
    kCmdGetCodeList,       kCmdGetModelInfo,      kCmdGetBinConfigurations, kCmdGetLastClient,
    kCmdReadTrackingCal,   kCmdReadPreselBands,   kCmdGetNcoOffset,         kCmdEcho,
    kCmdReadScopeSpectrum, kCmdReadBlockCapture};
constexpr std::array<uint32_t, 9> kUnlistedCodes = {0,   13,     22,     25,        31,
                                                    127, 0x8000, 0x8002, 0xFFFFFFFF};
// Codes whose handlers read parameters, for requests cut short after the tag.
constexpr std::array<uint32_t, 14> kCodesWithParameters = {
    kCmdSetSweepTable,  kCmdSetTrGenFreqReg,  kCmdSetTrGenFreqLev, kCmdStoreTrackingCal,
    kCmdSetTrackingCal, kCmdSetCalSweepTable, kCmdSelectPath,      kCmdSetNcoOffset,
    kCmdSetNco,         kCmdCopyCalSection,   kCmdRecording,       kCmdSetOscilloscopeThr,
    kCmdSetAgcMode,     kCmdSetAudioValue};

// Where client 1's tour begins: the kinds from the unlisted codes on are the requests the
// server must ignore or refuse.
constexpr size_t kFirstRefusedKind = 9;

std::string ProblemOf(bool ok, const std::string& text) {
    return ok ? "" : text;
}
template <typename T>
std::string ProblemOf(const Result<T>& result) {
    return result ? "" : result.error().text;
}

}  // namespace

RequestMix::RequestMix(ClientSlot& slot, Tally& tally, Ledger& ledger, Clock::time_point end)
    : slot_(slot),
      tally_(tally),
      ledger_(ledger),
      end_(end),
      random_(slot.Options().seed * 1000003u + static_cast<uint64_t>(slot.Index())) {}

std::span<const RequestMix::Kind> RequestMix::Kinds() {
    // The order is the tour's; the weights are the draw's.
    static constexpr std::array<Kind, 20> kKinds = {{
        {20, [](RequestMix& m) { m.SendQuery(); }},
        {25, [](RequestMix& m) { m.ReadResults(); }},
        {5,
         [](RequestMix& m) {
             m.SendSweepTable(m.Uniform(0, 9) == 0 ? kModeSingleSweep : kModeContinuousSweep);
         }},
        {6,
         [](RequestMix& m) {
             m.SendStart(m.Uniform(0, 3) == 0 ? kCmdStartManualMode : kCmdSweepStart);
         }},
        {2, [](RequestMix& m) { m.SendStop(); }},
        {3, [](RequestMix& m) { m.SendStoreCommand(); }},
        {4, [](RequestMix& m) { m.SendHardwareCommand(); }},
        {1, [](RequestMix& m) { m.SendCalibrationCommand(); }},
        {1, [](RequestMix& m) { m.SendFixedList(); }},
        {3, [](RequestMix& m) { m.SendUnlisted(); }},  // kFirstRefusedKind
        {3, [](RequestMix& m) { m.SendShortPayload(); }},
        {2, [](RequestMix& m) { m.SendBadFrame("bad-marker"); }},
        {2, [](RequestMix& m) { m.SendBadFrame("bad-header-checksum"); }},
        {2, [](RequestMix& m) { m.SendBadFrame("bad-data-checksum"); }},
        {2,
         [](RequestMix& m) {
             m.SendBadFrame(m.Uniform(0, 1) == 0 ? "oversized-length" : "undersized-length");
         }},
        {3, [](RequestMix& m) { m.SendTruncated(); }},
        {2, [](RequestMix& m) { m.SendAbandoned(); }},
        {1, [](RequestMix& m) { m.SendLargestFrame(); }},
        {1, [](RequestMix& m) { m.SendRecordingCommand(); }},
        {1, [](RequestMix& m) { m.SendSweepTable(kModeManual); }},
    }};
    return kKinds;
}

size_t RequestMix::RandomKind() {
    const std::span<const Kind> kinds = Kinds();
    uint32_t total = 0;
    for (const Kind& k : kinds) total += k.weight;
    uint32_t draw = Uniform(0, total - 1);
    size_t kind = 0;
    while (draw >= kinds[kind].weight) draw -= kinds[kind++].weight;
    return kind;
}

bool RequestMix::Begin() {
    if (!slot_.Reconnect(false)) return false;
    ReadTrackingPoints();
    if (slot_.Index() == 0) FirstSweep();
    return true;
}

void RequestMix::Run() {
    const std::span<const Kind> kinds = Kinds();
    const size_t first = slot_.Index() == 0 ? 0 : kFirstRefusedKind;
    for (size_t i = 0; i < kinds.size() && Clock::now() < end_; ++i)
        kinds[(i + first) % kinds.size()].send(*this);
    while (Clock::now() < end_ && tally_.failure_count < 1000) kinds[RandomKind()].send(*this);
    slot_.connection().Close();
}

void RequestMix::SendQuery() {
    const uint32_t code = Pick(kQueryCodes);
    const Bytes payload = slot_.Tagged();
    const uint8_t tag = payload[0];
    Request("query", code, payload, [code, tag](const Bytes& r) -> std::string {
        const std::span<const uint8_t> p(r);
        switch (code) {
            case kCmdGetIdentity:
                return ProblemOf(ParseIdentity(p));
            case kCmdGetByteParameters:
                return ProblemOf(ParseByteParameters(p));
            case kCmdGetRealParameters:
                return ProblemOf(ParseRealParameters(p));
            case kCmdGetWordParameters:
                return ProblemOf(ParseWordParameters(p));
            case kCmdGetCodeList:
                return ProblemOf(ParseCodeList(p));
            case kCmdGetModelInfo:
                return ProblemOf(ParseModelInfo(p));
            case kCmdGetBinConfigurations:
                return ProblemOf(ParseBinConfigurations(p));
            case kCmdGetLastClient:
                return ProblemOf(ParseLastClient(p));
            case kCmdReadTrackingCal:
                return ProblemOf(ParseTrackingCal(p));
            case kCmdReadPreselBands:
                return ProblemOf(ParsePreselBands(p));
            case kCmdGetNcoOffset:
                return ProblemOf(ParseNcoOffset(p));
            case kCmdReadScopeSpectrum:
                return ProblemOf(p.size() == 4 + 2048 * 4 && LoadLeI32(p.data()) == 2048,
                                 "not the count 2048 and 2048 levels");
            case kCmdReadBlockCapture:
                // The capture's length is the server's choice; the count is fixed.
                return ProblemOf(
                    p.size() >= 4 && LoadLeI32(p.data()) == 12288 && (p.size() - 4) % 8 == 0,
                    "not the count 12288 and whole complex samples");
            default:
                return ProblemOf(ParseEcho(p, tag));
        }
    });
}

// A sweep table of 1 to 8 entries over the three analysis configurations, with a random
// detector mask and a short measurement time.
SweepTable RequestMix::RandomTable(uint8_t mode) {
    static constexpr std::array<uint64_t, 9> kFreqsHz = {
        20000, 100000, 150000, 1000000, 10003000, 25000000, 40000000, 100012000, 300000000};
    SweepTable table;
    table.operating_mode = mode;
    table.detector_mask = static_cast<uint16_t>(Uniform(0, protocol::kAllDetectorBits));
    table.meas_time_ms = static_cast<uint16_t>(Uniform(10, 40));
    static constexpr std::array<int32_t, 5> kAttenuationsDb = {-10, 0, 10, 20, 30};
    table.attenuation_db = Uniform(0, 3) == 0 ? Pick(kAttenuationsDb) : 0;
    const uint32_t n = Uniform(1, 8);
    for (uint32_t i = 0; i < n; ++i) table.freqs_hz.push_back(Pick(kFreqsHz));
    return table;
}

// One frequency on the direct-sampling input, one detector, the shortest measurement:
// a sweep that yields a record every few blocks. It is started and its results read,
// before anything else runs, until the first record arrives (or the soak ends, which is
// then a server that measures nothing). In the random mix a sweep is stopped, replaced
// or moved to another configuration every few hundred milliseconds, and on a loaded
// machine that can come before a table of several configurations, each with its settling
// time, has measured its first position; the mix's records are counted too, but whether
// it yields any is chance.
void RequestMix::FirstSweep() {
    SweepTable table;
    table.operating_mode = kModeContinuousSweep;
    table.detector_mask = 0x01;
    table.meas_time_ms = 10;
    table.freqs_hz = {1000000};
    SendTable(table, kModeContinuousSweep);
    SendStart(kCmdSweepStart);
    while (tally_.records == 0 && tally_.failure_count == 0 && Clock::now() < end_) {
        ReadResults();
        if (tally_.records == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void RequestMix::SendSweepTable(uint8_t mode) {
    SendTable(RandomTable(mode), mode);
}

void RequestMix::SendTable(const SweepTable& table, uint8_t mode) {
    const auto parameters = EncodeSweepTableParameters(table);
    if (!parameters) return;
    const Bytes payload = slot_.Tagged(*parameters);
    tally_.Count("sweep-table");
    std::lock_guard hold(ledger_.mutex);
    std::optional<Bytes> reply;
    const bool exchanged = slot_.Exchange(kCmdSetSweepTable, payload, reply);
    if (exchanged && reply && *reply == Bytes{payload[0]}) {
        ledger_.TableTaken(table.freqs_hz, table.detector_mask,
                           "sweep table mode " + std::to_string(mode) + " from client " +
                               std::to_string(slot_.Index()));
    } else {
        if (exchanged && reply) tally_.Fail("sweep table answered with other than its tag byte");
        ledger_.LayoutUnknown();  // taken or not, the soak cannot tell
    }
    ledger_.NewEpoch();
}

// A start or stop: one zero byte. Both keep the layout; both are ordered with the results
// reads, since a stop discards what was not read.
void RequestMix::SendControl(const char* kind, uint32_t code) {
    tally_.Count(kind);
    std::lock_guard hold(ledger_.mutex);
    std::optional<Bytes> reply;
    if (slot_.Exchange(code, slot_.Tagged(), reply) && reply && *reply != Bytes{0})
        tally_.Fail(CommandText(code) + " answered with other than a zero byte");
    // The stops and the sweep start discard the unread records, and the retuning may
    // restart the counter for the same configuration.
    ledger_.NewEpoch();
    ledger_.ControlSent(CommandText(code) + " from client " + std::to_string(slot_.Index()));
}

void RequestMix::SendStop() {
    SendControl("stop", Uniform(0, 1) == 0 ? kCmdStopManualMode : kCmdSweepStop);
}

void RequestMix::ReadResults() {
    tally_.Count("results");
    std::lock_guard hold(ledger_.mutex);
    std::optional<Bytes> reply;
    if (!slot_.Exchange(kCmdReadResults, slot_.Tagged(), reply)) return;
    if (!reply) {
        tally_.Fail("no reply to the results command");
        return;
    }
    ledger_.CheckResults(*reply, tally_);
}

void RequestMix::ReadTrackingPoints() {
    std::optional<Bytes> reply;
    tally_.Count("query");
    if (!slot_.Exchange(kCmdReadTrackingCal, slot_.Tagged(), reply) || !reply) return;
    auto points = ParseTrackingCal(*reply);
    if (points) tracking_points_ = std::move(*points);
}

// The store's commands, with what the database already holds: the tracking points as read
// at the start, a reload, a band copied onto itself.
void RequestMix::SendStoreCommand() {
    Bytes parameters;
    uint32_t code = kCmdReloadSettings;
    switch (Uniform(0, 3)) {
        case 0:
        case 1: {
            // Never an empty list: the table would be left empty, which the settings
            // load then reports as an error at every reload.
            if (tracking_points_.empty()) break;
            code = Uniform(0, 2) == 0 ? kCmdStoreTrackingCal : kCmdSetTrackingCal;
            std::vector<protocol::TrackingPoint> points;
            for (const TrackingCalPoint& p : tracking_points_)
                points.push_back({p.calib_freq_hz, p.calib_level, p.calib_ref_level});
            parameters = protocol::EncodeTrackingCal(points);
            break;
        }
        case 2:
            break;
        default:
            code = kCmdCopyCalSection;
            parameters = protocol::EncodeCopyCalSection(
                {1000000, 1000000, 1000001, static_cast<uint8_t>(Uniform(0, 4))});
            break;
    }
    Request("store", code, slot_.Tagged(parameters), [](const Bytes&) { return std::string(); });
}

void RequestMix::SendHardwareCommand() {
    Bytes parameters;
    uint32_t code = kCmdSelectPath;
    switch (Uniform(0, 7)) {
        case 0: {
            code = kCmdSetTrGenFreqReg;
            const uint64_t freq_hz = Uniform(9000, 30000000);
            parameters =
                protocol::EncodeTrGenFreqReg({freq_hz, static_cast<uint16_t>(Uniform(0, 0x3FFF))});
            break;
        }
        case 1: {
            code = kCmdSetTrGenFreqLev;
            const auto on = static_cast<uint8_t>(Uniform(0, 1));
            const uint64_t freq_hz = Uniform(9000, 30000000);
            parameters =
                *protocol::EncodeTrGenFreqLev({on, freq_hz, static_cast<float>(Uniform(0, 100))});
            break;
        }
        case 2:
            parameters = protocol::EncodeSingleValue(static_cast<uint8_t>(Uniform(0, 5)));
            break;
        case 3:
            code = kCmdSetNcoOffset;
            parameters = protocol::EncodeSingleValue(static_cast<int32_t>(Uniform(0, 2000)) - 1000);
            break;
        case 4:
            code = kCmdSetNco;
            parameters = protocol::EncodeSingleValue(uint64_t{Uniform(9000, 30000000)});
            break;
        case 5:
            code = kCmdSetOscilloscopeThr;
            parameters = protocol::EncodeSingleValue(static_cast<float>(Uniform(0, 120)));
            break;
        case 6:
            code = kCmdSetAgcMode;
            parameters = protocol::EncodeSingleValue(static_cast<uint8_t>(Uniform(0, 2)));
            break;
        default:
            code = kCmdSetAudioValue;
            parameters = protocol::EncodeSingleValue(static_cast<float>(Uniform(0, 100)) / 10.0f);
            break;
    }
    Request("hardware", code, slot_.Tagged(parameters), [](const Bytes&) { return std::string(); });
}

// The calibration commands in verification mode with nothing cleared, so the stored
// corrections stay as they are. They change the mode and the records' layout.
void RequestMix::SendCalibrationCommand() {
    static constexpr std::array<uint32_t, 4> kCodes = {kCmdSetCalSweepTable, kCmdCalSweepStart,
                                                       kCmdCalNextFrequency, kCmdCalSweepStop};
    const uint32_t code = Pick(kCodes);
    Bytes parameters;
    if (code == kCmdSetCalSweepTable) {
        protocol::CalSweepTableRequest table;
        table.OperatingMode = kModeCalibrationSweep;
        table.DetectorMask = protocol::DetectorBit(protocol::Detector::kPeak);
        table.MeasTime = 20;
        table.RfInput = '1';
        table.GeneratorLevel = 50.0f;
        table.CalGenLevel = 50.0f;
        table.TablePreparation = 2;  // nothing cleared
        table.CalVerifyOnly = 1;
        table.freqs_hz = {1000000, 2000000};
        parameters = *protocol::EncodeCalSweepTable(table);
    }
    tally_.Count("calibration");
    std::lock_guard hold(ledger_.mutex);
    std::optional<Bytes> reply;
    // A code the server has not built yet is ignored and changes nothing.
    if (slot_.Exchange(code, slot_.Tagged(parameters), reply) && !reply) return;
    if (code != kCmdCalSweepStop) {
        ledger_.LayoutUnknown();
        ledger_.NewEpoch();
    }
}

void RequestMix::SendFixedList() {
    SweepTable table = RandomTable(kModeFixedList);
    const auto parameters = EncodeSweepTableParameters(table);
    if (!parameters) return;
    tally_.Count("fixed-list");
    std::lock_guard hold(ledger_.mutex);
    std::optional<Bytes> reply;
    slot_.Exchange(kCmdSetSweepTable, slot_.Tagged(*parameters), reply);
    ledger_.LayoutUnknown();
    ledger_.NewEpoch();
}

void RequestMix::SendRecordingCommand() {
    const uint8_t action = static_cast<uint8_t>(Uniform(0, 2));
    Request("recording", kCmdRecording, slot_.Tagged(std::span<const uint8_t>(&action, 1)),
            [](const Bytes&) { return std::string(); });
}

void RequestMix::SendUnlisted() {
    const uint32_t code = Pick(kUnlistedCodes);
    tally_.Count("unlisted-code");
    std::optional<Bytes> reply;
    if (slot_.Exchange(code, slot_.Tagged(), reply, true) && reply)
        tally_.Fail("a reply to " + CommandText(code) + ", which is not in the command table");
}

// A command that reads parameters, sent with fewer bytes than it needs. The sweep table
// commands may then have changed the table in a way the soak cannot follow.
void RequestMix::SendShortPayload() {
    const uint32_t code = Pick(kCodesWithParameters);
    Bytes payload = slot_.Tagged();
    payload.resize(Uniform(0, 6), 0);
    tally_.Count("short-payload");
    const bool changes_layout = code == kCmdSetSweepTable || code == kCmdSetCalSweepTable;
    std::unique_lock hold(ledger_.mutex, std::defer_lock);
    if (changes_layout) hold.lock();
    std::optional<Bytes> reply;
    // A request the server refused as too short (no reply) changes nothing.
    if (slot_.Exchange(code, payload, reply, true) && !reply) return;
    if (changes_layout) {
        ledger_.LayoutUnknown();
        ledger_.NewEpoch();
    }
}

// A frame the server must refuse by closing the connection; none of it may be taken as
// a command.
void RequestMix::SendBadFrame(const char* kind) {
    if (!slot_.EnsureOpen()) return;
    tally_.Count(kind);
    const std::string_view k(kind);
    const Bytes parameters = slot_.Tagged();
    Bytes frame = link::EncodeRequest(kCmdEcho, parameters);
    if (k == "bad-marker") {
        frame[Uniform(0, 3)] ^= static_cast<uint8_t>(Uniform(1, 255));
    } else if (k == "bad-header-checksum") {
        frame[10] ^= static_cast<uint8_t>(Uniform(1, 255));
    } else if (k == "bad-data-checksum") {
        frame[16] ^= static_cast<uint8_t>(Uniform(1, 255));
    } else {
        const uint32_t total = k == "oversized-length"
                                   ? Uniform(link::kMaxFrameBytes + 1, 0x7FFFFFFF)
                                   : Uniform(0, 19);
        StoreLe32(frame.data() + 6, total);
        StoreLe16(frame.data() + 10, link::HeaderChecksum(frame.data()));
    }
    if (!slot_.connection().Send(frame)) {
        slot_.connection().Close();
        slot_.Reconnect(true);
        return;
    }
    std::string seen;
    if (!slot_.connection().WaitForClose(slot_.Options().reply_timeout_ms, seen))
        tally_.Fail(std::string(kind) + " frame: the server answered with " + seen);
    slot_.connection().Close();
    slot_.Reconnect(true);
}

// Part of a frame, then the connection is dropped mid-frame.
void RequestMix::SendTruncated() {
    if (!slot_.EnsureOpen()) return;
    tally_.Count("truncated");
    const Bytes frame = link::EncodeRequest(kCmdGetIdentity, slot_.Tagged());
    const size_t cut = Uniform(1, static_cast<uint32_t>(frame.size() - 1));
    slot_.connection().Send(std::span<const uint8_t>(frame).first(cut));
    slot_.connection().Close();
    slot_.Reconnect(true);
}

// A whole request, then the connection is dropped before its reply: the server sends to
// a peer that has gone.
void RequestMix::SendAbandoned() {
    if (!slot_.EnsureOpen()) return;
    tally_.Count("abandoned");
    const uint32_t code = Uniform(0, 1) == 0 ? kCmdReadResults : kCmdGetIdentity;
    // A results request abandoned discards records the ledger never sees: a new epoch.
    std::unique_lock hold(ledger_.mutex, std::defer_lock);
    if (code == kCmdReadResults) hold.lock();
    slot_.connection().Send(link::EncodeRequest(code, slot_.Tagged()));
    if (code == kCmdReadResults) {
        // The server may be slow to take it; its reply, if it comes, is never read. Hold
        // the ledger until the server has had time to handle it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ledger_.NewEpoch();
    }
    slot_.connection().Close();
    slot_.Reconnect(true);
}

// The largest frame there is: an echo whose payload fills the receive buffer.
void RequestMix::SendLargestFrame() {
    Bytes payload = slot_.Tagged();
    payload.resize(link::kMaxPayloadBytes, 0xA5);
    const uint8_t tag = payload[0];
    Request("largest-frame", kCmdEcho, payload,
            [tag](const Bytes& r) { return ProblemOf(ParseEcho(r, tag)); });
}
}  // namespace zum::client::soak
