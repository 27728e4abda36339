#include "client/soak.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "client/client.h"
#include "client/command_codes.h"
#include "client/reply_parsers.h"
#include "client/sweep_records.h"
#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"
#include "protocol/parameter_requests.h"
#include "protocol/sweep_requests.h"

namespace zum::client {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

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

uint32_t RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

// One reply frame off the stream, or why none came.
struct Received {
    enum class Kind { kFrame, kTimedOut, kClosed, kInvalid } kind = Kind::kTimedOut;
    uint32_t code = 0;
    Bytes payload;
    std::string problem;
};

// A connection to the server that sends raw bytes and reads reply frames one at a time from
// a stream buffer, so that several replies may arrive in one segment.
class SoakConnection {
  public:
    explicit SoakConnection(const SoakOptions& options) : options_(options) {}

    bool Connect() {
        buffer_.clear();
        const auto result =
            socket_.Connect(options_.host, options_.port, options_.reply_timeout_ms);
        return result.outcome == platform::SocketOutcome::kOk;
    }
    bool IsOpen() const { return socket_.IsOpen(); }
    void Close() {
        socket_.Close();
        buffer_.clear();
    }

    bool Send(std::span<const uint8_t> bytes) {
        return socket_.SendAll(bytes, options_.reply_timeout_ms).outcome ==
               platform::SocketOutcome::kOk;
    }

    Received ReadFrame(uint32_t timeout_ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
        std::array<uint8_t, 65536> chunk{};
        for (;;) {
            const auto parsed = link::ParseFrame(buffer_, link::EmptyPayloadChecksum::kZero);
            if (parsed.status == link::ParseStatus::kComplete) {
                Received r;
                r.kind = Received::Kind::kFrame;
                r.code = parsed.code;
                r.payload.assign(parsed.payload.begin(), parsed.payload.end());
                buffer_.erase(buffer_.begin(),
                              buffer_.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
                return r;
            }
            if (parsed.status == link::ParseStatus::kInvalid) {
                Received r;
                r.kind = Received::Kind::kInvalid;
                r.problem = parsed.problem;
                return r;
            }
            const auto got = socket_.ReceiveSome(chunk, RemainingMs(deadline));
            if (got.outcome == platform::SocketOutcome::kOk) {
                buffer_.insert(buffer_.end(), chunk.begin(),
                               chunk.begin() + static_cast<std::ptrdiff_t>(got.bytes));
                continue;
            }
            Received r;
            r.kind = got.outcome == platform::SocketOutcome::kTimedOut ? Received::Kind::kTimedOut
                                                                       : Received::Kind::kClosed;
            return r;
        }
    }

    // Reads until the server closes the connection; false when it kept it past the time-out
    // (or sent a frame instead).
    bool WaitForClose(uint32_t timeout_ms, std::string& seen) {
        const Received r = ReadFrame(timeout_ms);
        if (r.kind == Received::Kind::kClosed) return true;
        seen = r.kind == Received::Kind::kFrame      ? "a reply with " + CommandText(r.code)
               : r.kind == Received::Kind::kTimedOut ? "the connection still open"
                                                     : "bytes that are no frame";
        return false;
    }

  private:
    const SoakOptions& options_;
    platform::ClientSocket socket_;
    Bytes buffer_;
};

// What the records of a results reply look like: the sweep table in force and its mask,
// known after a sweep table of the soak's own was answered, unknown after a request that
// may have changed the mode or the table in a way the soak cannot follow.
struct RecordLayout {
    bool known = false;
    std::vector<uint64_t> freqs_hz;
    uint16_t detector_mask = 0;
};

// Shared by both clients. Every request that can change the layout and every results read
// runs with the ledger's lock held from sending to its reply, so each results reply is
// parsed against the table that was in force when the server took the request, and the
// records of both clients form one sequence in ring order.
struct Ledger {
    std::mutex mutex;  // guards everything below; held across a whole exchange
    RecordLayout layout;
    bool fresh_epoch = true;   // no record since the last layout change
    std::string changed_by;    // what set the layout last, for failure reports
    std::string last_control;  // the last start or stop, for failure reports
    int last_config = -1;
    uint32_t last_counter = 0;
};

// Per-client tallies, merged into the report at the end.
struct Tally {
    std::map<std::string, uint64_t> requests_by_kind;
    uint64_t replies = 0;
    uint64_t results_replies = 0;
    uint64_t unverified_results = 0;
    uint64_t records = 0;
    uint64_t reconnects = 0;
    std::vector<std::string> failures;
    uint64_t failure_count = 0;
};

// The failures kept word for word; beyond them only counted.
constexpr size_t kFailuresKept = 20;

class SoakClient {
  public:
    SoakClient(int index, const SoakOptions& options, Ledger& ledger, Clock::time_point end)
        : index_(index),
          options_(options),
          ledger_(ledger),
          end_(end),
          random_(options.seed * 1000003u + static_cast<uint64_t>(index)),
          connection_(options) {}

    // Connects and reads the tracking points. Client 0 then runs a first sweep to its first
    // record (see FirstSweep). False when the server could not be reached.
    bool Begin() {
        if (!Reconnect(false)) return false;
        ReadTrackingPoints();
        if (index_ == 0) FirstSweep();
        return true;
    }

    // A tour of every kind first, so that even a short run sends each of them; client 1
    // begins with the frames the server must refuse. Then the random mix until the end.
    void Mix() {
        for (size_t i = 0; i < kKindCount && Clock::now() < end_; ++i)
            Step((i + (index_ == 0 ? 0 : 9)) % kKindCount);
        while (Clock::now() < end_ && tally_.failure_count < 1000) Step(RandomKind());
        connection_.Close();
    }

    Tally TakeTally() { return std::move(tally_); }

  private:
    void Fail(const std::string& text) {
        ++tally_.failure_count;
        if (tally_.failures.size() < kFailuresKept)
            tally_.failures.push_back("client " + std::to_string(index_) + ": " + text);
    }

    void Count(const char* kind) { ++tally_.requests_by_kind[kind]; }

    uint32_t Uniform(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(random_);
    }
    template <typename T, size_t N>
    T Pick(const std::array<T, N>& values) {
        return values[Uniform(0, N - 1)];
    }

    bool Reconnect(bool counted) {
        // The slot the old connection held frees at the server's next pass; the connect
        // waits in the listening backlog until then.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (connection_.Connect()) {
                if (counted) ++tally_.reconnects;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        Fail("cannot connect to " + options_.host + ":" + std::to_string(options_.port));
        return false;
    }

    Bytes Tagged(std::span<const uint8_t> parameters = {}) {
        Bytes payload(4 + parameters.size(), 0);
        payload[0] = static_cast<uint8_t>('S' + index_);
        payload[1] = 'K';
        std::copy(parameters.begin(), parameters.end(), payload.begin() + 4);
        return payload;
    }

    // Sends `code` with `payload`, followed by an echo whose tag byte is fresh, and reads
    // what came before the echo's reply: the request's reply or nothing (a code the server
    // ignores). Both frames go out in one write. A well-formed request of a code that has
    // answered before goes without the echo and must be answered again; `may_be_silent`
    // marks requests the server may rightly leave unanswered (short payloads). False when
    // the exchange failed (the failure is recorded); `reply` holds the request's reply
    // payload when there was one.
    bool Exchange(uint32_t code, std::span<const uint8_t> payload, std::optional<Bytes>& reply,
                  bool may_be_silent = false) {
        reply.reset();
        if (!connection_.IsOpen() && !Reconnect(true)) return false;
        fence_byte_ = static_cast<uint8_t>(fence_byte_ + 1);
        const uint8_t fence_tag[4] = {fence_byte_, 'F', 0, 0};
        Bytes bytes = link::EncodeRequest(code, payload);
        const bool fenced = code != kCmdEcho && (may_be_silent || !answering_codes_.contains(code));
        if (fenced) {
            const Bytes fence = link::EncodeRequest(kCmdEcho, fence_tag);
            bytes.insert(bytes.end(), fence.begin(), fence.end());
        }
        if (!connection_.Send(bytes)) {
            Fail("cannot send " + CommandText(code));
            connection_.Close();
            return false;
        }
        for (int frames = 0; frames < 3; ++frames) {
            Received r = connection_.ReadFrame(options_.reply_timeout_ms);
            if (r.kind != Received::Kind::kFrame) {
                Fail((r.kind == Received::Kind::kTimedOut ? "no reply to "
                      : r.kind == Received::Kind::kClosed
                          ? "connection closed before the reply to "
                          : "invalid reply frame (" + r.problem + ") to ") +
                     CommandText(code));
                connection_.Close();
                return false;
            }
            if (!fenced && r.code == code) {
                ++tally_.replies;
                reply = std::move(r.payload);
                return true;
            }
            if (r.code == kCmdEcho && r.payload.size() == 1 && r.payload[0] == fence_byte_)
                return true;
            if (r.code != code || reply.has_value()) {
                Fail("unexpected " + CommandText(r.code) + " reply to " + CommandText(code));
                connection_.Close();
                return false;
            }
            ++tally_.replies;
            reply = std::move(r.payload);
            if (!may_be_silent) answering_codes_.insert(code);
        }
        Fail("no fence echo after " + CommandText(code));
        connection_.Close();
        return false;
    }

    // A listed command whose reply, when it came, must pass `check`.
    template <typename Check>
    void Request(const char* kind, uint32_t code, std::span<const uint8_t> payload, Check check) {
        Count(kind);
        std::optional<Bytes> reply;
        if (!Exchange(code, payload, reply) || !reply) return;
        const std::string problem = check(*reply);
        if (!problem.empty()) Fail(CommandText(code) + ": " + problem);
    }

    static std::string ProblemOf(bool ok, const std::string& text) { return ok ? "" : text; }
    template <typename T>
    static std::string ProblemOf(const Result<T>& result) {
        return result ? "" : result.error().text;
    }

    static constexpr size_t kKindCount = 20;

    // A kind of request drawn by weight, in the order of the switch of Step.
    size_t RandomKind() {
        static constexpr std::array<uint32_t, kKindCount> kWeights = {
            20, 25, 5, 6, 2, 3, 4, 1, 1, 3, 3, 2, 2, 2, 2, 3, 2, 1, 1, 1};
        static constexpr uint32_t kTotal = [] {
            uint32_t total = 0;
            for (const uint32_t w : kWeights) total += w;
            return total;
        }();
        uint32_t draw = Uniform(0, kTotal - 1);
        size_t kind = 0;
        while (draw >= kWeights[kind]) draw -= kWeights[kind++];
        return kind;
    }

    void Step(size_t kind) {
        switch (kind) {
            case 0:
                SendQuery();
                break;
            case 1:
                ReadResults();
                break;
            case 2:
                SendSweepTable(Uniform(0, 9) == 0 ? kModeSingleSweep : kModeContinuousSweep);
                break;
            case 3:
                SendStart(Uniform(0, 3) == 0 ? kCmdStartManualMode : kCmdSweepStart);
                break;
            case 4:
                SendStop();
                break;
            case 5:
                SendStoreCommand();
                break;
            case 6:
                SendHardwareCommand();
                break;
            case 7:
                SendCalibrationCommand();
                break;
            case 8:
                SendFixedList();
                break;
            case 9:
                SendUnlisted();
                break;
            case 10:
                SendShortPayload();
                break;
            case 11:
                SendBadFrame("bad-marker");
                break;
            case 12:
                SendBadFrame("bad-header-checksum");
                break;
            case 13:
                SendBadFrame("bad-data-checksum");
                break;
            case 14:
                SendBadFrame(Uniform(0, 1) == 0 ? "oversized-length" : "undersized-length");
                break;
            case 15:
                SendTruncated();
                break;
            case 16:
                SendAbandoned();
                break;
            case 17:
                SendLargestFrame();
                break;
            case 18:
                SendRecordingCommand();
                break;
            default:
                SendSweepTable(kModeManual);
                break;
        }
    }

    void SendQuery() {
        const uint32_t code = Pick(kQueryCodes);
        const Bytes payload = Tagged();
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
    SweepTable RandomTable(uint8_t mode) {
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
    void FirstSweep() {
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

    void SendSweepTable(uint8_t mode) { SendTable(RandomTable(mode), mode); }

    void SendTable(const SweepTable& table, uint8_t mode) {
        const auto parameters = EncodeSweepTableParameters(table);
        if (!parameters) return;
        const Bytes payload = Tagged(*parameters);
        Count("sweep-table");
        std::lock_guard hold(ledger_.mutex);
        std::optional<Bytes> reply;
        const bool exchanged = Exchange(kCmdSetSweepTable, payload, reply);
        if (exchanged && reply && *reply == Bytes{payload[0]}) {
            ledger_.layout = RecordLayout{true, table.freqs_hz, table.detector_mask};
            ledger_.changed_by = "sweep table mode " + std::to_string(mode) + " from client " +
                                 std::to_string(index_);
        } else {
            if (exchanged && reply) Fail("sweep table answered with other than its tag byte");
            ledger_.layout.known = false;  // taken or not, the soak cannot tell
        }
        ledger_.fresh_epoch = true;
    }

    // A start or stop: one zero byte. Both keep the layout; both are ordered with the results
    // reads, since a stop discards what was not read.
    void SendControl(const char* kind, uint32_t code) {
        Count(kind);
        std::lock_guard hold(ledger_.mutex);
        std::optional<Bytes> reply;
        if (Exchange(code, Tagged(), reply) && reply && *reply != Bytes{0})
            Fail(CommandText(code) + " answered with other than a zero byte");
        // The stops and the sweep start discard the unread records, and the retuning may
        // restart the counter for the same configuration.
        ledger_.fresh_epoch = true;
        ledger_.last_control = CommandText(code) + " from client " + std::to_string(index_);
    }
    void SendStart(uint32_t code) { SendControl("start", code); }
    void SendStop() {
        SendControl("stop", Uniform(0, 1) == 0 ? kCmdStopManualMode : kCmdSweepStop);
    }

    void ReadResults() {
        Count("results");
        std::lock_guard hold(ledger_.mutex);
        std::optional<Bytes> reply;
        if (!Exchange(kCmdReadResults, Tagged(), reply)) return;
        if (!reply) {
            Fail("no reply to the results command");
            return;
        }
        ++tally_.results_replies;
        if (!ledger_.layout.known) {
            ++tally_.unverified_results;
            // Whatever the mode, the head and its count hold.
            if (reply->size() < 12 || LoadLe32(reply->data() + 4) != reply->size() - 12)
                Fail("results reply of " + std::to_string(reply->size()) +
                     " bytes with a head that does not count them");
            return;
        }
        const auto parsed =
            ParseResultsReply(*reply, ledger_.layout.freqs_hz, ledger_.layout.detector_mask);
        if (!parsed) {
            // What the records were read against, for finding out which side is wrong.
            std::string table;
            for (const uint64_t f : ledger_.layout.freqs_hz) table += " " + std::to_string(f);
            Fail(parsed.error().text + " (" + std::to_string(reply->size()) + " bytes, status " +
                 std::to_string((*reply)[0]) + "; table" + table + ", mask " +
                 std::to_string(ledger_.layout.detector_mask) + "; last " + ledger_.changed_by +
                 ", then " + ledger_.last_control + ")");
            return;
        }
        // Records lost to an overflow leave a gap the counter may have restarted in.
        if ((parsed->status & kStatusRingOverflow) != 0) ledger_.fresh_epoch = true;
        for (const SweepRecord& record : parsed->records) {
            const int config =
                ConfigurationOf(ledger_.layout.freqs_hz[static_cast<size_t>(record.sweep_pos)]);
            // The counter restarts when the analysis configuration changes (and after a new
            // table); otherwise every record carries a higher one than the record before.
            if (!ledger_.fresh_epoch && config == ledger_.last_config &&
                record.result_counter <= ledger_.last_counter) {
                Fail("record counter " + std::to_string(record.result_counter) + " after " +
                     std::to_string(ledger_.last_counter));
            }
            ledger_.fresh_epoch = false;
            ledger_.last_config = config;
            ledger_.last_counter = record.result_counter;
            ++tally_.records;
        }
    }

    void ReadTrackingPoints() {
        std::optional<Bytes> reply;
        Count("query");
        if (!Exchange(kCmdReadTrackingCal, Tagged(), reply) || !reply) return;
        auto points = ParseTrackingCal(*reply);
        if (points) tracking_points_ = std::move(*points);
    }

    // The store's commands, with what the database already holds: the tracking points as read
    // at the start, a reload, a band copied onto itself.
    void SendStoreCommand() {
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
        Request("store", code, Tagged(parameters), [](const Bytes&) { return std::string(); });
    }

    void SendHardwareCommand() {
        Bytes parameters;
        uint32_t code = kCmdSelectPath;
        switch (Uniform(0, 7)) {
            case 0: {
                code = kCmdSetTrGenFreqReg;
                const uint64_t freq_hz = Uniform(9000, 30000000);
                parameters = protocol::EncodeTrGenFreqReg(
                    {freq_hz, static_cast<uint16_t>(Uniform(0, 0x3FFF))});
                break;
            }
            case 1: {
                code = kCmdSetTrGenFreqLev;
                const auto on = static_cast<uint8_t>(Uniform(0, 1));
                const uint64_t freq_hz = Uniform(9000, 30000000);
                parameters = *protocol::EncodeTrGenFreqLev(
                    {on, freq_hz, static_cast<float>(Uniform(0, 100))});
                break;
            }
            case 2:
                parameters = protocol::EncodeSingleValue(static_cast<uint8_t>(Uniform(0, 5)));
                break;
            case 3:
                code = kCmdSetNcoOffset;
                parameters =
                    protocol::EncodeSingleValue(static_cast<int32_t>(Uniform(0, 2000)) - 1000);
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
                parameters =
                    protocol::EncodeSingleValue(static_cast<float>(Uniform(0, 100)) / 10.0f);
                break;
        }
        Request("hardware", code, Tagged(parameters), [](const Bytes&) { return std::string(); });
    }

    // The calibration commands in verification mode with nothing cleared, so the stored
    // corrections stay as they are. They change the mode and the records' layout.
    void SendCalibrationCommand() {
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
        Count("calibration");
        std::lock_guard hold(ledger_.mutex);
        std::optional<Bytes> reply;
        // A code the server has not built yet is ignored and changes nothing.
        if (Exchange(code, Tagged(parameters), reply) && !reply) return;
        if (code != kCmdCalSweepStop) {
            ledger_.layout.known = false;
            ledger_.fresh_epoch = true;
        }
    }

    void SendFixedList() {
        SweepTable table = RandomTable(kModeFixedList);
        const auto parameters = EncodeSweepTableParameters(table);
        if (!parameters) return;
        Count("fixed-list");
        std::lock_guard hold(ledger_.mutex);
        std::optional<Bytes> reply;
        Exchange(kCmdSetSweepTable, Tagged(*parameters), reply);
        ledger_.layout.known = false;
        ledger_.fresh_epoch = true;
    }

    void SendRecordingCommand() {
        const uint8_t action = static_cast<uint8_t>(Uniform(0, 2));
        Request("recording", kCmdRecording, Tagged(std::span<const uint8_t>(&action, 1)),
                [](const Bytes&) { return std::string(); });
    }

    void SendUnlisted() {
        const uint32_t code = Pick(kUnlistedCodes);
        Count("unlisted-code");
        std::optional<Bytes> reply;
        if (Exchange(code, Tagged(), reply, true) && reply)
            Fail("a reply to " + CommandText(code) + ", which is not in the command table");
    }

    // A command that reads parameters, sent with fewer bytes than it needs. The sweep table
    // commands may then have changed the table in a way the soak cannot follow.
    void SendShortPayload() {
        const uint32_t code = Pick(kCodesWithParameters);
        Bytes payload = Tagged();
        payload.resize(Uniform(0, 6), 0);
        Count("short-payload");
        const bool changes_layout = code == kCmdSetSweepTable || code == kCmdSetCalSweepTable;
        std::unique_lock hold(ledger_.mutex, std::defer_lock);
        if (changes_layout) hold.lock();
        std::optional<Bytes> reply;
        // A request the server refused as too short (no reply) changes nothing.
        if (Exchange(code, payload, reply, true) && !reply) return;
        if (changes_layout) {
            ledger_.layout.known = false;
            ledger_.fresh_epoch = true;
        }
    }

    // A frame the server must refuse by closing the connection; none of it may be taken as
    // a command.
    void SendBadFrame(const char* kind) {
        if (!connection_.IsOpen() && !Reconnect(true)) return;
        Count(kind);
        const std::string_view k(kind);
        const Bytes parameters = Tagged();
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
        if (!connection_.Send(frame)) {
            connection_.Close();
            Reconnect(true);
            return;
        }
        std::string seen;
        if (!connection_.WaitForClose(options_.reply_timeout_ms, seen))
            Fail(std::string(kind) + " frame: the server answered with " + seen);
        connection_.Close();
        Reconnect(true);
    }

    // Part of a frame, then the connection is dropped mid-frame.
    void SendTruncated() {
        if (!connection_.IsOpen() && !Reconnect(true)) return;
        Count("truncated");
        const Bytes frame = link::EncodeRequest(kCmdGetIdentity, Tagged());
        const size_t cut = Uniform(1, static_cast<uint32_t>(frame.size() - 1));
        connection_.Send(std::span<const uint8_t>(frame).first(cut));
        connection_.Close();
        Reconnect(true);
    }

    // A whole request, then the connection is dropped before its reply: the server sends to
    // a peer that has gone.
    void SendAbandoned() {
        if (!connection_.IsOpen() && !Reconnect(true)) return;
        Count("abandoned");
        const uint32_t code = Uniform(0, 1) == 0 ? kCmdReadResults : kCmdGetIdentity;
        // A results request abandoned discards records the ledger never sees: a new epoch.
        std::unique_lock hold(ledger_.mutex, std::defer_lock);
        if (code == kCmdReadResults) hold.lock();
        connection_.Send(link::EncodeRequest(code, Tagged()));
        if (code == kCmdReadResults) {
            // The server may be slow to take it; its reply, if it comes, is never read. Hold
            // the ledger until the server has had time to handle it.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ledger_.fresh_epoch = true;
        }
        connection_.Close();
        Reconnect(true);
    }

    // The largest frame there is: an echo whose payload fills the receive buffer.
    void SendLargestFrame() {
        Bytes payload = Tagged();
        payload.resize(link::kMaxPayloadBytes, 0xA5);
        const uint8_t tag = payload[0];
        Request("largest-frame", kCmdEcho, payload,
                [tag](const Bytes& r) { return ProblemOf(ParseEcho(r, tag)); });
    }

    int index_;
    const SoakOptions& options_;
    Ledger& ledger_;
    Clock::time_point end_;
    std::mt19937_64 random_;
    SoakConnection connection_;
    Tally tally_;
    uint8_t fence_byte_ = 0;
    std::set<uint32_t> answering_codes_;  // codes whose well-formed requests were answered
    std::vector<TrackingCalPoint> tracking_points_;
};

std::optional<uint64_t> ReadRssKib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return ParseVmRssKib(text.str());
}

// Samples the server's RSS every 250 ms until stopped. The first sample after the warm-up
// is the start value: in the first quarter of the run the server's allocator fills its
// arenas, the engine makes its buffers for each analysis configuration and the simulated
// devices fill their bounded call logs, so RSS rises steeply and then levels off; growth
// after that is what a leak looks like.
class RssSampler {
  public:
    RssSampler(int pid, Clock::time_point warm_until) : pid_(pid), warm_until_(warm_until) {
        if (pid_ > 0) thread_ = std::thread([this] { Loop(); });
    }
    ~RssSampler() { Stop(); }

    RssFigures Stop() {
        {
            std::lock_guard hold(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::lock_guard hold(mutex_);
        return figures_;
    }

  private:
    void Loop() {
        std::unique_lock hold(mutex_);
        while (!stop_) {
            hold.unlock();
            const auto rss = ReadRssKib(pid_);
            hold.lock();
            if (rss && Clock::now() >= warm_until_) {
                if (!figures_.measured) figures_.start_kib = *rss;
                figures_.measured = true;
                figures_.peak_kib = std::max(figures_.peak_kib, *rss);
                figures_.end_kib = *rss;
            }
            wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return stop_; });
        }
        const auto rss = ReadRssKib(pid_);
        if (rss && figures_.measured) {
            figures_.peak_kib = std::max(figures_.peak_kib, *rss);
            figures_.end_kib = *rss;
        }
    }

    int pid_;
    Clock::time_point warm_until_;
    std::mutex mutex_;  // guards stop_ and figures_
    std::condition_variable wake_;
    bool stop_ = false;
    RssFigures figures_;
    std::thread thread_;
};

// The server must still answer a fresh client once the soak's clients are gone.
void CheckStillAnswers(const SoakOptions& options, SoakReport& report) {
    SoakConnection connection(options);
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        connected = connection.Connect();
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!connected) {
        report.failures.push_back("the server takes no connection after the soak");
        return;
    }
    const uint8_t tag[4] = {0x7E, 'E', 0, 0};
    const Bytes echo = link::EncodeRequest(kCmdEcho, tag);
    const Bytes identity = link::EncodeRequest(kCmdGetIdentity, tag);
    Bytes both = echo;
    both.insert(both.end(), identity.begin(), identity.end());
    if (!connection.Send(both)) {
        report.failures.push_back("the server takes no request after the soak");
        return;
    }
    const Received first = connection.ReadFrame(options.reply_timeout_ms);
    if (first.kind != Received::Kind::kFrame || first.code != kCmdEcho ||
        first.payload != Bytes{0x7E}) {
        report.failures.push_back("the server does not echo after the soak");
        return;
    }
    const Received second = connection.ReadFrame(options.reply_timeout_ms);
    if (second.kind != Received::Kind::kFrame || second.code != kCmdGetIdentity ||
        !ParseIdentity(second.payload)) {
        report.failures.push_back("the server does not identify itself after the soak");
        return;
    }
    // Leave the receiver idle: stop whatever the mix left running.
    const Bytes stop = link::EncodeRequest(kCmdSweepStop, tag);
    if (connection.Send(stop)) connection.ReadFrame(options.reply_timeout_ms);
}

}  // namespace

std::optional<uint64_t> ParseVmRssKib(std::string_view status_text) {
    const auto at = status_text.find("VmRSS:");
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + 6;
    while (i < status_text.size() && (status_text[i] == ' ' || status_text[i] == '\t')) ++i;
    uint64_t value = 0;
    const size_t first_digit = i;
    while (i < status_text.size() && status_text[i] >= '0' && status_text[i] <= '9')
        value = value * 10 + static_cast<uint64_t>(status_text[i++] - '0');
    if (i == first_digit) return std::nullopt;
    return value;
}

std::vector<std::string> UnexpectedConsoleLines(std::string_view console_text) {
    // What a line must mention to count as a fault report.
    static constexpr std::array<std::string_view, 9> kFaultWords = {
        "rror", "RROR", "ail", "AIL", "Mem", "Sanitizer", "runtime error", "terminate", "Errore"};
    // Lines the soak provokes, or that report conditions the server handles by design.
    static constexpr std::array<std::string_view, 9> kExpected = {
        "Identification error", "Header checksum error: ", "Data checksum error: ",
        "Frame length error: ", "DspLibErrorState: ",      "ReadBuffer returns:",
        "BUFFER OVERFLOOW",     "FIFO FULL DETECTED",      "OVER-RANGE DETECTED",
    };
    std::vector<std::string> lines;
    // Start-up reports what the machine lacks (a sound device, the USB front end); only
    // what follows it is the soak's to answer for.
    static constexpr std::string_view kServing = "\nHW Configuration Completed!\n";
    const size_t serving = console_text.find(kServing);
    size_t start = serving == std::string_view::npos ? 0 : serving + kServing.size();
    while (start < console_text.size()) {
        size_t end = console_text.find('\n', start);
        if (end == std::string_view::npos) end = console_text.size();
        const std::string_view line = console_text.substr(start, end - start);
        start = end + 1;
        const bool fault = std::any_of(kFaultWords.begin(), kFaultWords.end(), [&](auto w) {
            return line.find(w) != std::string_view::npos;
        });
        if (!fault) continue;
        const bool expected = std::any_of(kExpected.begin(), kExpected.end(), [&](auto e) {
            return line.find(e) != std::string_view::npos;
        });
        if (!expected) lines.emplace_back(line);
    }
    return lines;
}

SoakReport RunSoak(const SoakOptions& options) {
    SoakReport report;
    report.seconds = options.seconds;
    report.seed = options.seed;
    report.max_rss_growth_kib = options.max_rss_growth_kib;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(options.seconds);
    const auto warm_up =
        std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(options.seconds) / 4);
    RssSampler sampler(options.server_pid, begin + warm_up);

    Ledger ledger;
    std::array<Tally, 2> tallies;
    {
        std::array<std::unique_ptr<SoakClient>, 2> clients;
        for (int i = 0; i < 2; ++i)
            clients[static_cast<size_t>(i)] = std::make_unique<SoakClient>(i, options, ledger, end);
        // Client 0's first sweep runs alone, so that client 1 cannot stop it either.
        const bool first_began = clients[0]->Begin();
        std::array<std::thread, 2> threads;
        for (int i = 0; i < 2; ++i) {
            threads[static_cast<size_t>(i)] = std::thread([&, i] {
                SoakClient& client = *clients[static_cast<size_t>(i)];
                if (i == 0 ? first_began : client.Begin()) client.Mix();
                tallies[static_cast<size_t>(i)] = client.TakeTally();
            });
        }
        for (auto& t : threads) t.join();
    }
    CheckStillAnswers(options, report);
    report.rss = sampler.Stop();

    uint64_t failures = 0;
    for (const Tally& t : tallies) {
        for (const auto& [kind, n] : t.requests_by_kind) report.requests_by_kind[kind] += n;
        report.replies += t.replies;
        report.results_replies += t.results_replies;
        report.unverified_results += t.unverified_results;
        report.records += t.records;
        report.reconnects += t.reconnects;
        report.failures.insert(report.failures.end(), t.failures.begin(), t.failures.end());
        failures += t.failure_count;
    }
    if (failures > report.failures.size()) {
        report.failures.push_back(std::to_string(failures - report.failures.size()) +
                                  " further failures not listed");
    }
    if (report.records == 0) report.failures.push_back("no sweep record was read");
    if (options.server_pid > 0) {
        if (!report.rss.measured) {
            report.failures.push_back("no RSS of process " + std::to_string(options.server_pid));
        } else if (report.rss.end_kib > report.rss.start_kib + options.max_rss_growth_kib) {
            // The end value, once the clients are gone and the sweep is stopped, is what
            // stays; the peak also holds what was in flight (a recording's buffer, replies).
            report.failures.push_back("RSS grew from " + std::to_string(report.rss.start_kib) +
                                      " KiB to " + std::to_string(report.rss.end_kib) +
                                      " KiB, more than " +
                                      std::to_string(options.max_rss_growth_kib) + " KiB");
        }
    }
    if (!options.server_log_path.empty()) {
        std::ifstream in(options.server_log_path);
        if (!in) {
            report.failures.push_back("cannot read the server log " + options.server_log_path);
        } else {
            std::stringstream text;
            text << in.rdbuf();
            for (const std::string& line : UnexpectedConsoleLines(text.str()))
                report.failures.push_back("server console: " + line);
        }
    }
    return report;
}

std::string FormatSoakSummary(const SoakReport& report) {
    std::ostringstream out;
    out << "soak: " << report.seconds << " s, seed " << report.seed << ", 2 clients\n";
    out << "requests by kind:\n";
    uint64_t total = 0;
    for (const auto& [kind, n] : report.requests_by_kind) {
        out << "  " << kind << std::string(kind.size() < 20 ? 20 - kind.size() : 1, ' ') << n
            << "\n";
        total += n;
    }
    out << "  total" << std::string(15, ' ') << total << "\n";
    out << "replies: " << report.replies << "\n";
    out << "results replies: " << report.results_replies << " (" << report.unverified_results
        << " while the record layout was not known)\n";
    out << "records: " << report.records << "\n";
    out << "reconnects: " << report.reconnects << "\n";
    if (report.rss.measured) {
        out << "RSS: start " << report.rss.start_kib << " KiB, peak " << report.rss.peak_kib
            << " KiB, end " << report.rss.end_kib << " KiB (bound for the end: start + "
            << report.max_rss_growth_kib << " KiB)\n";
    } else {
        out << "RSS: not measured\n";
    }
    if (report.ok()) {
        out << "soak: passed\n";
    } else {
        out << "soak: FAILED\n";
        for (const std::string& failure : report.failures) out << "  " << failure << "\n";
    }
    return out.str();
}

}  // namespace zum::client
