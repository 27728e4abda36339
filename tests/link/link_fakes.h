// Small fakes for the link's unit tests: a scripted byte source, a recording command sink
// and a peer that only says who it is.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "link/command_sink.h"
#include "link/peer.h"
#include "link/read_buffer.h"

namespace zum::link::testing {

// Hands out scripted chunks: each receive returns bytes of the front chunk only (as one
// TCP segment would), or the chunk's failure; with nothing left it would block.
class ScriptedSource : public ByteSource {
  public:
    void Add(std::vector<uint8_t> bytes) { chunks_.push_back({std::move(bytes), {}}); }
    void AddOneBytePerChunk(const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) Add({b});
    }
    void AddFailure(platform::ReceiveOutcome outcome, int error = 0) {
        chunks_.push_back({{}, {outcome, 0, error}});
    }
    // Bytes not yet received.
    size_t Pending() const {
        size_t n = 0;
        for (const auto& chunk : chunks_) n += chunk.bytes.size();
        return n;
    }

    // What PeerHasClosed reports: set by a test whose client has hung up.
    bool peer_closed = false;
    bool PeerHasClosed() override { return peer_closed; }

    platform::ReceiveResult Receive(std::span<uint8_t> destination) override {
        if (chunks_.empty()) return {platform::ReceiveOutcome::kWouldBlock, 0, 0};
        Chunk& front = chunks_.front();
        if (front.bytes.empty()) {
            const platform::ReceiveResult failure = front.failure;
            chunks_.pop_front();
            return failure;
        }
        const size_t n = std::min(destination.size(), front.bytes.size());
        std::memcpy(destination.data(), front.bytes.data(), n);
        front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<long>(n));
        if (front.bytes.empty()) chunks_.pop_front();
        return {platform::ReceiveOutcome::kBytes, n, 0};
    }

  private:
    struct Chunk {
        std::vector<uint8_t> bytes;
        platform::ReceiveResult failure;
    };
    std::deque<Chunk> chunks_;
};

// Records every dispatched frame.
class RecordingSink : public CommandSink {
  public:
    struct Call {
        bool from_main_slot;
        Peer* peer;
        uint32_t code;
        std::vector<uint8_t> payload;
    };
    int DispatchCommand(bool from_main_slot, Peer& peer, uint32_t code,
                        std::span<const uint8_t> payload) override {
        calls.push_back({from_main_slot, &peer, code, {payload.begin(), payload.end()}});
        return 0;
    }
    std::vector<Call> calls;
};

class SilentPeer : public Peer {
  public:
    int SendReply(uint32_t, std::span<const uint8_t>) override { return 0; }
    uint32_t ClientAddress() const override { return 0; }
    const char* ClientAddressText() const override { return "0.0.0.0"; }
};

}  // namespace zum::link::testing
