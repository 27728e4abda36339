#include "client/soak/connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "client/command_codes.h"
#include "link/frame_codec.h"

namespace zum::client::soak {

bool Connection::Connect() {
    reader_.Clear();
    const auto result = socket_.Connect(options_.host, options_.port, options_.reply_timeout_ms);
    return result.outcome == platform::SocketOutcome::kOk;
}

void Connection::Close() {
    socket_.Close();
    reader_.Clear();
}

bool Connection::Send(std::span<const uint8_t> bytes) {
    return socket_.SendAll(bytes, options_.reply_timeout_ms).outcome ==
           platform::SocketOutcome::kOk;
}

bool Connection::WaitForClose(uint32_t timeout_ms, std::string& seen) {
    const FrameRead r = ReadFrame(timeout_ms);
    switch (r.kind) {
        case FrameRead::Kind::kClosed:
        case FrameRead::Kind::kFailed:
            return true;
        case FrameRead::Kind::kFrame:
            seen = "a reply with " + CommandText(r.code);
            break;
        case FrameRead::Kind::kTimedOut:
            seen = "the connection still open";
            break;
        case FrameRead::Kind::kInvalid:
            seen = "bytes that are no frame";
            break;
    }
    return false;
}

ClientSlot::ClientSlot(int index, const SoakOptions& options, Tally& tally)
    : index_(index), options_(options), tally_(tally), connection_(options) {}

Bytes ClientSlot::Tagged(std::span<const uint8_t> parameters) const {
    Bytes payload(4 + parameters.size(), 0);
    payload[0] = static_cast<uint8_t>('S' + index_);
    payload[1] = 'K';
    std::copy(parameters.begin(), parameters.end(), payload.begin() + 4);
    return payload;
}

bool ClientSlot::Reconnect(bool counted) {
    // The slot the old connection held frees at the server's next pass; the connect waits
    // in the listening backlog until then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (connection_.Connect()) {
            if (counted) ++tally_.reconnects;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    tally_.Fail("cannot connect to " + options_.host + ":" + std::to_string(options_.port));
    return false;
}

bool ClientSlot::Exchange(uint32_t code, std::span<const uint8_t> payload,
                          std::optional<Bytes>& reply, bool may_be_silent) {
    reply.reset();
    if (!EnsureOpen()) return false;
    fence_byte_ = static_cast<uint8_t>(fence_byte_ + 1);
    const uint8_t fence_tag[4] = {fence_byte_, 'F', 0, 0};
    Bytes bytes = link::EncodeRequest(code, payload);
    const bool fenced = code != kCmdEcho && (may_be_silent || !answering_codes_.contains(code));
    if (fenced) {
        const Bytes fence = link::EncodeRequest(kCmdEcho, fence_tag);
        bytes.insert(bytes.end(), fence.begin(), fence.end());
    }
    if (!connection_.Send(bytes)) {
        tally_.Fail("cannot send " + CommandText(code));
        connection_.Close();
        return false;
    }
    for (int frames = 0; frames < 3; ++frames) {
        FrameRead r = connection_.ReadFrame(options_.reply_timeout_ms);
        if (r.kind != FrameRead::Kind::kFrame) {
            tally_.Fail((r.kind == FrameRead::Kind::kTimedOut ? "no reply to "
                         : r.kind == FrameRead::Kind::kInvalid
                             ? "invalid reply frame (" + std::string(r.problem) + ") to "
                             : "connection closed before the reply to ") +
                        CommandText(code));
            connection_.Close();
            return false;
        }
        if (!fenced && r.code == code) {
            ++tally_.replies;
            reply = std::move(r.payload);
            return true;
        }
        if (r.code == kCmdEcho && r.payload.size() == 1 && r.payload[0] == fence_byte_) return true;
        if (r.code != code || reply.has_value()) {
            tally_.Fail("unexpected " + CommandText(r.code) + " reply to " + CommandText(code));
            connection_.Close();
            return false;
        }
        ++tally_.replies;
        reply = std::move(r.payload);
        if (!may_be_silent) answering_codes_.insert(code);
    }
    tally_.Fail("no fence echo after " + CommandText(code));
    connection_.Close();
    return false;
}

}  // namespace zum::client::soak
