// A stand-in for the measurement server in the client's tests: a thread with a loopback
// listener on 127.0.0.1 and an ephemeral port, which reads request frames and writes back
// whatever its responder says (a proper reply, a broken frame, part of one, nothing at all),
// and records every request it received. Also a port that refuses connections, and sample
// replies of the identification commands. Used by client_tests and the zumctl end-to-end
// tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace zum::client::testing {

struct ReceivedRequest {
    uint32_t code = 0;
    std::vector<uint8_t> payload;  // tag included
};

// What the fake server does with one request.
struct FakeResponse {
    std::vector<uint8_t> bytes;  // written exactly as they are; empty: nothing is written
    bool close_after = false;    // close the connection afterwards
};
using FakeResponder = std::function<FakeResponse(const ReceivedRequest&)>;

// A reply frame as the server writes it (an empty payload carries data checksum 0).
std::vector<uint8_t> ReplyFrame(uint32_t code, std::span<const uint8_t> payload);

// Sample reply payloads of a server on the simulated receiver.
std::vector<uint8_t> SampleIdentityPayload();
std::vector<uint8_t> SampleModelInfoPayload();
std::vector<uint8_t> SampleCodeListPayload();
std::vector<uint8_t> SampleBinConfigurationsPayload();
// A status reply (0x8010) with no outcomes and no problems.
std::vector<uint8_t> SampleServerStatusPayload(bool running_on_defaults);
// Answers the identification commands (1 to 5, 12, 21, 0x8001) with the samples, 0x8010
// with a status of a server on its database, 129 with the tag's first byte, and stays
// silent for every other code, like the server.
FakeResponse SampleReplies(const ReceivedRequest& request);

class FakeServer {
  public:
    explicit FakeServer(FakeResponder responder);
    ~FakeServer();  // stops the thread and closes every connection
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    uint16_t Port() const { return port_; }
    // The requests received so far, in order.
    std::vector<ReceivedRequest> Requests() const;
    // Connections accepted so far.
    int Connections() const;

  private:
    void Serve();

    FakeResponder responder_;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex record_mutex_;  // guards requests_ and connections_
    std::vector<ReceivedRequest> requests_;
    int connections_ = 0;
    std::thread thread_;
};

// A port on 127.0.0.1 that is bound but not listening, for the object's life: connecting to
// it is refused, and no other test can take it meanwhile.
class RefusingPort {
  public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace zum::client::testing
