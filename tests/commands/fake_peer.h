// A link::Peer that records the replies a handler sends.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "link/peer.h"

namespace zum::testing {

class FakePeer : public link::Peer {
public:
    struct Reply {
        uint32_t code;
        std::vector<uint8_t> payload;
    };

    explicit FakePeer(const char* address_text = "10.0.0.5", uint32_t address = 0x0500000A)
        : address_(address) {
        std::strncpy(text_, address_text, sizeof text_ - 1);
    }

    int SendReply(uint32_t code, std::span<const uint8_t> payload) override {
        replies.push_back({code, {payload.begin(), payload.end()}});
        return 0;
    }
    uint32_t ClientAddress() const override { return address_; }
    const char* ClientAddressText() const override { return text_; }

    std::vector<Reply> replies;

private:
    uint32_t address_;
    char text_[16] = {};
};

}  // namespace zum::testing
