// The protocol client: requests to the measurement server over TCP and their replies.
//
// A Client connects to the server (default 127.0.0.1:1893), sends one request frame and
// reads its one reply frame, each step with a time-out. The connection is opened by the
// first request and kept for the next ones, so a sequence of requests (a sweep and its
// result polls) uses one connection slot of the server; after a failed exchange (time-out,
// closed connection, bad frame) it is closed, and the next request connects afresh, since a
// late reply would otherwise be taken for the answer to the next request. Close() or the
// destructor end it.
//
// A typed call that has no reply within its time-out waits again, up to read_attempts
// time-outs in all, before it gives up. The server holds a client that finds both of its
// slots taken in the listener's backlog, connected but never answered, until a slot frees;
// so a new connection on which not one request was answered in all that time is reported
// as "server busy: both client slots in use" rather than as a bare time-out.
//
// Requests carry the 4-byte tag first and their parameters from payload offset 4; a reply
// must be a valid frame with the request's code. The server answers some commands only
// after several main-loop passes of 10 ms, and ignores unknown codes altogether, so
// time-outs are seconds and the raw call takes its own.
//
// The store's commands change what the server holds: 18 and 20 answer only once the
// database work or the whole reload is done, within the same time-out; 52 answers before it
// copies, so a later request on the connection is answered after the copy has ended.
//
// The hardware commands set single receiver values: 15 and 16 answer after the tracking
// generator has been set, 30 and 35 before the path or NCO packet goes out (a later request
// on the connection is answered after it), 32 stores an offset that the next tuning uses.
//
// Used by zumctl and the integration tests. One thread uses a Client at a time. No call
// throws: failures come back as Error values with a one-line text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/client_result.h"
#include "client/frame_reader.h"
#include "client/reply_parsers.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"
#include "protocol/frequency_word.h"
#include "protocol/parameter_requests.h"

namespace zum::client {

struct ClientOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 1893;
    uint32_t connect_timeout_ms = 5000;
    uint32_t reply_timeout_ms = 5000;  // for the typed calls, from the request to the reply
    // How many reply time-outs a typed call waits before it gives up: a server stalled for
    // a while (a long database operation, a stopped process) still answers on the same
    // connection. The request is sent once; only the read is tried again.
    uint32_t read_attempts = 4;
    std::array<uint8_t, 4> tag = {'Z', 'C', 0, 0};
};

// The correction table of a band copy (command 52), as its selector byte.
enum class CalTableSelector : uint8_t {
    k0dB = 0,   // "tblCal_0dB" (the server takes any unlisted byte as this one too)
    k10dB = 1,  // "tblCal_10dB"
    k20dB = 2,  // "tblCal_20dB"
    k30dB = 3,  // "tblCal_30dB"
    kPre = 4,   // "tblCal_Pre", the preamplifier's
};

// The most tracking points one request of command 18 or 19 carries: the tag and the count
// take 8 bytes of the largest payload, each point 16.
inline constexpr size_t kMaxTrackingCalPoints =
    (link::kMaxPayloadBytes - protocol::TrackingCalLayout::kPointsOffset) /
    protocol::TrackingCalLayout::kPointBytes;

// The 32-bit frequency word of command 16 for `freq_hz`: the value in the low 30 bits, its
// multiplier in the top two (00: 1, 01: 10, 10: 100), the smallest multiplier that holds the
// frequency exactly. Nothing for a frequency no word holds (from 2^30 Hz on, one that is
// not a whole multiple of 10 or 100 that fits).
using protocol::EncodeFrequencyWord;
// What a refused frequency is told: "<freq> Hz " followed by this.
inline constexpr char kFrequencyWordLimits[] =
    "does not fit the frequency word (at most 107374182300 Hz; from 1073741824 Hz a multiple "
    "of 10 Hz, from 10737418240 Hz of 100 Hz)";

// The frequency words of a table's entries, in order; a frequency no word holds is refused
// (kBadRequest, "<freq> Hz " and kFrequencyWordLimits).
Result<std::vector<uint32_t>> EncodeFrequencyWords(std::span<const uint64_t> freqs_hz);

class Client;
// A request without parameters whose reply is the single zero byte (the start and stop
// commands of the measuring modes).
Result<bool> RequestZeroByteReply(Client& client, uint32_t code);

class Client {
  public:
    explicit Client(ClientOptions options = {});
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    const ClientOptions& Options() const { return options_; }

    // Sends a frame with `code` and exactly the bytes of `payload` (no tag is added) and
    // returns the payload of its reply, waiting at most `reply_timeout_ms` for the reply.
    // kNoReply when none came in time (the server ignores codes it does not know).
    Result<std::vector<uint8_t>> Raw(uint32_t code, std::span<const uint8_t> payload,
                                     uint32_t reply_timeout_ms);

    // Sends a request with the tag and then `parameters`; returns the reply payload.
    Result<std::vector<uint8_t>> Request(uint32_t code, std::span<const uint8_t> parameters = {});

    // The typed calls: one request each, its reply checked and decoded.
    Result<Identity> GetIdentity();
    Result<ByteParameters> GetByteParameters();
    Result<RealParameters> GetRealParameters();
    Result<WordParameters> GetWordParameters();
    Result<CodeList> GetCodeList();
    Result<ModelInfo> GetModelInfo();
    Result<BinConfigurations> GetBinConfigurations();
    Result<std::string> GetLastClient();
    // Asks the server to echo; returns the echoed byte, which must be the tag's first byte.
    Result<uint8_t> Echo();

    // Command 17: the tracking-generator points the server holds, in its order.
    Result<std::vector<TrackingCalPoint>> ReadTrackingCal();
    // Command 19: replaces the server's points by `points`, kept in this order; the
    // database is not touched. Returns the echoed tag byte. More than kMaxTrackingCalPoints
    // points are refused (kBadRequest) before anything is sent.
    Result<uint8_t> SetTrackingCal(std::span<const TrackingCalPoint> points);
    // Command 18: as SetTrackingCal, and the points are stored in the database, which the
    // server then reads back in ascending frequency. Answered after the database work.
    Result<uint8_t> StoreTrackingCal(std::span<const TrackingCalPoint> points);
    // Command 20: the server reloads every setting and correction table from the database.
    // Answered with a zero byte after the reload; true then.
    Result<bool> ReloadSettings();
    // Command 29: the upper limits (Hz) of the preselector bands, ascending.
    Result<std::vector<uint64_t>> ReadPreselBands();
    // Command 52: in `table`, the bands from that of `from_hz` up to, not including, that of
    // `to_hz` are replaced by copies of the band of `copy_hz`. The server answers (with the
    // tag byte, returned) before it copies.
    Result<uint8_t> CopyCalSection(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz,
                                   CalTableSelector table);

    // Command 15: the tracking DDS set directly to `freq_hz` and `amplitude_code` (the
    // server keeps its low 14 bits). Returns the echoed tag byte.
    Result<uint8_t> SetTrGenFreqReg(uint64_t freq_hz, uint16_t amplitude_code);
    // Command 16: the tracking generator on or off at `freq_hz` and `level` (the unit of the
    // tracking calibration's levels). A frequency no frequency word holds
    // (EncodeFrequencyWord) is refused (kBadRequest) before anything is sent.
    Result<uint8_t> SetTrGenFreqLev(bool on, uint64_t freq_hz, float level);
    // Command 30: the signal path, selection 0 to 4 (the server takes any other as none).
    Result<uint8_t> SelectPath(uint8_t selection);
    // Command 32: the NCO offset the next tunings copy into the receiver record.
    Result<uint8_t> SetNcoOffset(int32_t offset);
    // Command 33: the NCO offset the server holds (0 from start-up).
    Result<int32_t> GetNcoOffset();
    // Command 35: the NCO set to `freq_hz` at once, until the next tuning.
    Result<uint8_t> SetNco(uint64_t freq_hz);

    // Ends the connection, if one is open.
    void Close();

  private:
    // Command 18 or 19 with `points`; the tag echo's byte.
    Result<uint8_t> SendTrackingCal(uint32_t code, std::span<const TrackingCalPoint> points);
    // Sends a request with `parameters` and checks that the reply echoes the tag.
    Result<uint8_t> RequestTagEcho(uint32_t code, std::span<const uint8_t> parameters);
    // Opens the connection when none is open.
    Result<bool> EnsureConnected();
    // Sends one frame and reads its reply, waiting up to `attempts` time-outs for it.
    Result<std::vector<uint8_t>> Exchange(uint32_t code, std::span<const uint8_t> payload,
                                          uint32_t reply_timeout_ms, uint32_t attempts);
    // Reads the reply frame, waiting up to `attempts` time-outs for it.
    Result<std::vector<uint8_t>> ReadReply(uint32_t code, uint32_t reply_timeout_ms,
                                           uint32_t attempts);
    // Drops the connection and returns `error`.
    Error Fail(ErrorKind kind, const std::string& text);
    std::string Where() const;

    ClientOptions options_;
    platform::ClientSocket socket_;
    FrameReader reader_;                   // the replies received on socket_ and not yet taken
    bool answered_on_connection_ = false;  // a whole reply came on the open connection
};

}  // namespace zum::client
