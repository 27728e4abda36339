#include "client/client.h"

#include <utility>

#include "client/command_codes.h"
#include "link/frame_codec.h"

namespace zum::client {
namespace {

// Runs one request and decodes its reply with `parse`.
template <typename Parse>
auto Typed(Client& client, uint32_t code, Parse parse)
    -> decltype(parse(std::span<const uint8_t>{})) {
    auto reply = client.Request(code);
    if (!reply) return reply.error();
    return parse(std::span<const uint8_t>(reply.value()));
}

}  // namespace

Result<std::vector<uint32_t>> EncodeFrequencyWords(std::span<const uint64_t> freqs_hz) {
    std::vector<uint32_t> words;
    words.reserve(freqs_hz.size());
    for (const uint64_t freq_hz : freqs_hz) {
        const auto word = EncodeFrequencyWord(freq_hz);
        if (!word) {
            return Error{ErrorKind::kBadRequest,
                         std::to_string(freq_hz) + " Hz " + kFrequencyWordLimits};
        }
        words.push_back(*word);
    }
    return words;
}

Result<bool> RequestZeroByteReply(Client& client, uint32_t code) {
    auto reply = client.Request(code);
    if (!reply) return reply.error();
    return ParseZeroByte(reply.value());
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

std::string Client::Where() const {
    return options_.host + ":" + std::to_string(options_.port);
}

Error Client::Fail(ErrorKind kind, const std::string& text) {
    Close();
    return Error{kind, text};
}

void Client::Close() {
    socket_.Close();
    reader_.Clear();
}

Result<bool> Client::EnsureConnected() {
    if (socket_.IsOpen()) return true;
    const auto result = socket_.Connect(options_.host, options_.port, options_.connect_timeout_ms);
    reader_.Clear();
    answered_on_connection_ = false;
    if (result.outcome == platform::SocketOutcome::kOk) return true;
    if (result.outcome == platform::SocketOutcome::kTimedOut) {
        return Fail(ErrorKind::kUnreachable,
                    "cannot connect to " + Where() + ": no answer within " +
                        std::to_string(options_.connect_timeout_ms) + " ms");
    }
    return Fail(ErrorKind::kUnreachable, "cannot connect to " + Where() + ": " + result.detail);
}

Result<std::vector<uint8_t>> Client::Raw(uint32_t code, std::span<const uint8_t> payload,
                                         uint32_t reply_timeout_ms) {
    // The server ignores codes it does not know: silence is an answer here, waited for once.
    return Exchange(code, payload, reply_timeout_ms, 1);
}

Result<std::vector<uint8_t>> Client::Exchange(uint32_t code, std::span<const uint8_t> payload,
                                              uint32_t reply_timeout_ms, uint32_t attempts) {
    if (payload.size() > link::kMaxPayloadBytes) {
        return Error{ErrorKind::kBadRequest, "request for " + CommandText(code) +
                                                 " is too long: " + std::to_string(payload.size()) +
                                                 " payload bytes, at most " +
                                                 std::to_string(link::kMaxPayloadBytes)};
    }
    auto connected = EnsureConnected();
    if (!connected) return connected.error();

    const std::vector<uint8_t> frame = link::EncodeRequest(code, payload);
    const auto sent = socket_.SendAll(frame, reply_timeout_ms);
    if (sent.outcome == platform::SocketOutcome::kTimedOut) {
        return Fail(ErrorKind::kConnectionLost, "cannot send " + CommandText(code) + " to " +
                                                    Where() + ": not taken within " +
                                                    std::to_string(reply_timeout_ms) + " ms");
    }
    if (sent.outcome != platform::SocketOutcome::kOk) {
        return Fail(ErrorKind::kConnectionLost,
                    "cannot send " + CommandText(code) + " to " + Where() + ": " + sent.detail);
    }
    return ReadReply(code, reply_timeout_ms, attempts);
}

Result<std::vector<uint8_t>> Client::ReadReply(uint32_t code, uint32_t reply_timeout_ms,
                                               uint32_t attempts) {
    if (attempts == 0) attempts = 1;
    // The reader checks the header's length against the largest frame before it takes the
    // rest of the frame.
    FrameRead read = reader_.Read(socket_, reply_timeout_ms);
    // A stalled server may still answer on this connection: wait again, without sending the
    // request a second time (it may not be repeatable).
    for (uint32_t attempt = 1; read.kind == FrameRead::Kind::kTimedOut && attempt < attempts;
         ++attempt)
        read = reader_.Read(socket_, reply_timeout_ms);
    switch (read.kind) {
        case FrameRead::Kind::kFrame:
            if (read.code != code) {
                return Fail(ErrorKind::kBadReply, "reply to " + CommandText(code) + " from " +
                                                      Where() + " carries " +
                                                      CommandText(read.code));
            }
            answered_on_connection_ = true;
            return std::move(read.payload);
        case FrameRead::Kind::kInvalid:
            return Fail(ErrorKind::kBadReply, "bad reply to " + CommandText(code) + " from " +
                                                  Where() + ": " + read.problem);
        case FrameRead::Kind::kTimedOut: {
            const std::string waited = attempts == 1
                                           ? std::to_string(reply_timeout_ms) + " ms"
                                           : std::to_string(uint64_t{reply_timeout_ms} * attempts) +
                                                 " ms (" + std::to_string(attempts) + " waits of " +
                                                 std::to_string(reply_timeout_ms) + " ms)";
            const size_t have = read.partial_bytes;
            if (have == 0 && !answered_on_connection_ && attempts > 1) {
                return Fail(ErrorKind::kServerBusy,
                            "server busy: both client slots in use (" + Where() +
                                " took the connection but answered nothing on it; no reply "
                                "to " +
                                CommandText(code) + " within " + waited + ")");
            }
            if (have == 0) {
                return Fail(ErrorKind::kNoReply, "no reply to " + CommandText(code) + " from " +
                                                     Where() + " within " + waited);
            }
            return Fail(ErrorKind::kBadReply, "incomplete reply to " + CommandText(code) +
                                                  " from " + Where() + " within " + waited + ", " +
                                                  std::to_string(have) + " bytes");
        }
        case FrameRead::Kind::kClosed:
            return Fail(ErrorKind::kConnectionLost, Where() +
                                                        " closed the connection before "
                                                        "replying to " +
                                                        CommandText(code));
        case FrameRead::Kind::kFailed:
            break;
    }
    return Fail(ErrorKind::kConnectionLost, "cannot read the reply to " + CommandText(code) +
                                                " from " + Where() + ": " + read.detail);
}

Result<std::vector<uint8_t>> Client::Request(uint32_t code, std::span<const uint8_t> parameters) {
    std::vector<uint8_t> payload(options_.tag.begin(), options_.tag.end());
    payload.insert(payload.end(), parameters.begin(), parameters.end());
    return Exchange(code, payload, options_.reply_timeout_ms, options_.read_attempts);
}

Result<Identity> Client::GetIdentity() {
    return Typed(*this, kCmdGetIdentity, ParseIdentity);
}

Result<ByteParameters> Client::GetByteParameters() {
    return Typed(*this, kCmdGetByteParameters, ParseByteParameters);
}

Result<RealParameters> Client::GetRealParameters() {
    return Typed(*this, kCmdGetRealParameters, ParseRealParameters);
}

Result<WordParameters> Client::GetWordParameters() {
    return Typed(*this, kCmdGetWordParameters, ParseWordParameters);
}

Result<CodeList> Client::GetCodeList() {
    return Typed(*this, kCmdGetCodeList, ParseCodeList);
}

Result<ModelInfo> Client::GetModelInfo() {
    return Typed(*this, kCmdGetModelInfo, ParseModelInfo);
}

Result<BinConfigurations> Client::GetBinConfigurations() {
    return Typed(*this, kCmdGetBinConfigurations, ParseBinConfigurations);
}

Result<std::string> Client::GetLastClient() {
    return Typed(*this, kCmdGetLastClient, ParseLastClient);
}

Result<uint8_t> Client::RequestTagEcho(uint32_t code, std::span<const uint8_t> parameters) {
    auto reply = Request(code, parameters);
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), options_.tag[0]);
}

Result<std::vector<TrackingCalPoint>> Client::ReadTrackingCal() {
    return Typed(*this, kCmdReadTrackingCal, ParseTrackingCal);
}

Result<uint8_t> Client::SendTrackingCal(uint32_t code, std::span<const TrackingCalPoint> points) {
    if (points.size() > kMaxTrackingCalPoints) {
        return Error{ErrorKind::kBadRequest, std::to_string(points.size()) +
                                                 " tracking points are more than " +
                                                 CommandText(code) + " carries (at most " +
                                                 std::to_string(kMaxTrackingCalPoints) + ")"};
    }
    std::vector<protocol::TrackingPoint> wire(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        wire[i] = {points[i].calib_freq_hz, points[i].calib_level, points[i].calib_ref_level};
    return RequestTagEcho(code, protocol::EncodeTrackingCal(wire));
}

Result<uint8_t> Client::SetTrackingCal(std::span<const TrackingCalPoint> points) {
    return SendTrackingCal(kCmdSetTrackingCal, points);
}

Result<uint8_t> Client::StoreTrackingCal(std::span<const TrackingCalPoint> points) {
    return SendTrackingCal(kCmdStoreTrackingCal, points);
}

Result<bool> Client::ReloadSettings() {
    return Typed(*this, kCmdReloadSettings, ParseZeroByte);
}

Result<std::vector<uint64_t>> Client::ReadPreselBands() {
    return Typed(*this, kCmdReadPreselBands, ParsePreselBands);
}

Result<uint8_t> Client::CopyCalSection(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz,
                                       CalTableSelector table) {
    return RequestTagEcho(
        kCmdCopyCalSection,
        protocol::EncodeCopyCalSection({copy_hz, from_hz, to_hz, static_cast<uint8_t>(table)}));
}

Result<uint8_t> Client::SetTrGenFreqReg(uint64_t freq_hz, uint16_t amplitude_code) {
    return RequestTagEcho(kCmdSetTrGenFreqReg,
                          protocol::EncodeTrGenFreqReg({freq_hz, amplitude_code}));
}

Result<uint8_t> Client::SetTrGenFreqLev(bool on, uint64_t freq_hz, float level) {
    const auto parameters =
        protocol::EncodeTrGenFreqLev({static_cast<uint8_t>(on ? 1 : 0), freq_hz, level});
    if (!parameters) {
        return Error{ErrorKind::kBadRequest, std::to_string(freq_hz) + " Hz " +
                                                 kFrequencyWordLimits + " of " +
                                                 CommandText(kCmdSetTrGenFreqLev)};
    }
    return RequestTagEcho(kCmdSetTrGenFreqLev, *parameters);
}

Result<uint8_t> Client::SelectPath(uint8_t selection) {
    return RequestTagEcho(kCmdSelectPath, protocol::EncodeSingleValue(selection));
}

Result<uint8_t> Client::SetNcoOffset(int32_t offset) {
    return RequestTagEcho(kCmdSetNcoOffset, protocol::EncodeSingleValue(offset));
}

Result<int32_t> Client::GetNcoOffset() {
    return Typed(*this, kCmdGetNcoOffset, ParseNcoOffset);
}

Result<uint8_t> Client::SetNco(uint64_t freq_hz) {
    return RequestTagEcho(kCmdSetNco, protocol::EncodeSingleValue(freq_hz));
}

Result<uint8_t> Client::Echo() {
    const uint8_t expected = options_.tag[0];
    return Typed(*this, kCmdEcho, [expected](std::span<const uint8_t> payload) {
        return ParseEcho(payload, expected);
    });
}

}  // namespace zum::client
