// A protocol client for a ServerFixture's server: 127.0.0.1 at the fixture's port, with one
// time-out for connecting and for every reply. For integration tests that drive the
// in-process server over loopback.
#pragma once

#include <cstdint>
#include <memory>

#include "client/client.h"
#include "common/server_fixture.h"

namespace zum::testing {

inline std::unique_ptr<client::Client> MakeFixtureClient(const ServerFixture& fixture,
                                                         uint32_t timeout_ms) {
    client::ClientOptions options;
    options.port = fixture.Port();
    options.connect_timeout_ms = timeout_ms;
    options.reply_timeout_ms = timeout_ms;
    return std::make_unique<client::Client>(options);
}

}  // namespace zum::testing
