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
// Requests carry the 4-byte tag first and their parameters from payload offset 4; a reply
// must be a valid frame with the request's code. The server answers some commands only
// after several main-loop passes of 10 ms, and ignores unknown codes altogether, so
// time-outs are seconds and the raw call takes its own.
//
// Used by zumctl and the integration tests. One thread uses a Client at a time. No call
// throws: failures come back as Error values with a one-line text.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/client_result.h"
#include "client/reply_parsers.h"
#include "platform/client_socket.h"

namespace zum::client {

struct ClientOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 1893;
    uint32_t connect_timeout_ms = 5000;
    uint32_t reply_timeout_ms = 5000;  // for the typed calls, from the request to the reply
    std::array<uint8_t, 4> tag = {'Z', 'C', 0, 0};
};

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

    // Ends the connection, if one is open.
    void Close();

  private:
    // Opens the connection when none is open.
    Result<bool> EnsureConnected();
    // Reads exactly one frame: the 12 bytes that hold its length, then the rest.
    Result<std::vector<uint8_t>> ReadReply(uint32_t code, uint32_t reply_timeout_ms);
    // Drops the connection and returns `error`.
    Error Fail(ErrorKind kind, const std::string& text);
    std::string Where() const;

    ClientOptions options_;
    platform::ClientSocket socket_;
};

}  // namespace zum::client
