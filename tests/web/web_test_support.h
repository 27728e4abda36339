// The web console in-process for the tests: a WebConsole on a free loopback port served by a
// thread of its own, an HTTP client for it, and a reader of its event stream that collects
// the events and waits for one that matches.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client/web/http_server.h"

namespace zum::client::web::testing {

inline std::string DataDir() {
    return std::string(ZUM_SOURCE_DIR) + "/data";
}

// Options for a console on a free port of 127.0.0.1 that scans on the server at `port`.
inline WebConsoleOptions ConsoleAt(uint16_t server_port, uint32_t timeout_ms = 60000) {
    WebConsoleOptions options;
    options.listen_host = "127.0.0.1";
    options.listen_port = 0;
    options.console.server.port = server_port;
    options.console.server.connect_timeout_ms = timeout_ms;
    options.console.server.reply_timeout_ms = timeout_ms;
    options.console.data_dir = DataDir();
    options.console.poll_ms = 5;
    // A slow machine (a sanitizer build) may take long for a measurement: never a stall.
    options.console.stall_ms = 600000;
    return options;
}

class RunningConsole {
  public:
    explicit RunningConsole(WebConsoleOptions options)
        : console_(std::make_unique<WebConsole>(std::move(options))) {
        std::string problem;
        bound_ = console_->Bind(problem);
        if (bound_) thread_ = std::thread([this] { console_->Run(); });
    }
    ~RunningConsole() {
        console_->Shutdown();
        if (thread_.joinable()) thread_.join();
    }
    bool Bound() const { return bound_; }
    WebConsole& Console() { return *console_; }
    uint16_t Port() const { return console_->Port(); }
    // A client with generous time-outs (a start waits for the server check).
    std::unique_ptr<httplib::Client> Http() const {
        auto client = std::make_unique<httplib::Client>("127.0.0.1", Port());
        client->set_read_timeout(120, 0);
        client->set_connection_timeout(10, 0);
        return client;
    }

  private:
    std::unique_ptr<WebConsole> console_;
    bool bound_ = false;
    std::thread thread_;
};

struct Event {
    std::string name;
    nlohmann::json data;
};

// Reads GET /api/events (with `path_suffix`, e.g. "?token=...") on a thread of its own; made
// once the stream's first event came.
class EventReader {
  public:
    EventReader(uint16_t port, const std::string& path_suffix = "") : client_("127.0.0.1", port) {
        client_.set_read_timeout(300, 0);
        thread_ = std::thread([this, path_suffix] {
            auto result = client_.Get(("/api/events" + path_suffix).c_str(),
                                      [this](const char* data, size_t length) {
                                          Add(std::string(data, length));
                                          return true;
                                      });
            std::lock_guard lock(mutex_);
            ended_ = true;
            if (result) status_ = result->status;
            changed_.notify_all();
        });
        // Subscribed once the first event (the state) came: later events reach this reader.
        WaitForEvent("state", std::chrono::seconds(60));
    }
    ~EventReader() {
        client_.stop();
        if (thread_.joinable()) thread_.join();
    }

    // Waits until an event for which `match` holds came; returns its index or -1.
    int WaitFor(const std::function<bool(const Event&)>& match,
                std::chrono::seconds timeout = std::chrono::seconds(240)) {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, timeout, [&] {
            for (size_t i = 0; i < events_.size(); ++i) {
                if (match(events_[i])) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return ended_;
        });
        return found;
    }
    int WaitForEvent(const std::string& name,
                     std::chrono::seconds timeout = std::chrono::seconds(240)) {
        return WaitFor([&](const Event& event) { return event.name == name; }, timeout);
    }
    std::vector<Event> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string Raw() const {
        std::lock_guard lock(mutex_);
        return raw_;
    }

  private:
    void Add(const std::string& text) {
        std::lock_guard lock(mutex_);
        raw_ += text;
        pending_ += text;
        size_t end;
        while ((end = pending_.find("\n\n")) != std::string::npos) {
            const std::string block = pending_.substr(0, end);
            pending_.erase(0, end + 2);
            Event event;
            std::string data;
            size_t start = 0;
            while (start <= block.size()) {
                size_t line_end = block.find('\n', start);
                if (line_end == std::string::npos) line_end = block.size();
                const std::string line = block.substr(start, line_end - start);
                if (line.rfind("event: ", 0) == 0) event.name = line.substr(7);
                if (line.rfind("data: ", 0) == 0) data = line.substr(6);
                start = line_end + 1;
            }
            if (event.name.empty()) continue;  // a comment (keep-alive)
            event.data = nlohmann::json::parse(data, nullptr, false);
            events_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    httplib::Client client_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string raw_;
    std::string pending_;
    std::vector<Event> events_;
    bool ended_ = false;
    int status_ = 0;
    std::thread thread_;
};

}  // namespace zum::client::web::testing
