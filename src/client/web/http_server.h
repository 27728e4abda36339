// The web console's HTTP server: the page's files, the JSON API and the event stream, over
// one listener (cpp-httplib). Access: see access_guard.h (no token on loopback, with the
// Host and Origin checks; a token on any other address). The scan and the events live in a
// ConsoleSession that the server owns.
//
// Bind() takes the address; Run() serves until Shutdown(), which first stops a running scan
// (the sweep stopped on the server), then ends every event stream and the listener.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "client/web/console_session.h"
#include "client/web/event_stream.h"

namespace httplib {
class Server;
}

namespace zum::client::web {

struct WebConsoleOptions {
    ConsoleOptions console;
    std::string listen_host = "127.0.0.1";
    uint16_t listen_port = 8080;  // 0: a free port
    // A token on every /api request even on loopback (the LAN mode, for tests that may only
    // listen on loopback); off: a token only when the host is not loopback.
    bool require_token = false;
};

class WebConsole {
  public:
    explicit WebConsole(WebConsoleOptions options);
    ~WebConsole();
    WebConsole(const WebConsole&) = delete;
    WebConsole& operator=(const WebConsole&) = delete;

    // Listens on the address of the options; false, with `problem`, when it cannot.
    bool Bind(std::string& problem);
    // "http://HOST:PORT/", with "?token=T" when a token is needed.
    std::string Url() const;
    uint16_t Port() const { return port_; }
    // Empty when no token is needed.
    const std::string& Token() const { return token_; }
    // Serves until Shutdown(); false when the server ended on an error.
    bool Run();
    void Shutdown();

    ConsoleSession& Session() { return *session_; }
    EventHub& Events() { return hub_; }

  private:
    void Route();

    WebConsoleOptions options_;
    EventHub hub_;
    std::unique_ptr<ConsoleSession> session_;
    std::unique_ptr<httplib::Server> server_;
    std::string token_;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopping_{false};
};

}  // namespace zum::client::web
