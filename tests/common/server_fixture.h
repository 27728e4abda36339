// A whole server in-process, for core and integration tests.
//
// Runs zum::core::Server on a thread of its own (its main thread) with a capturing
// console, console events the test triggers, the listener on 127.0.0.1 at a free port,
// waits that last at most 1 ms (start-up's 5 s wait included), and the simulated receiver.
// Start() returns once the main loop serves; the destructor stops the server.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/sound_output.h"
#include "common/temp_directory.h"
#include "core/server.h"
#include "platform/console.h"
#include "platform/console_events.h"
#include "platform/sleeper.h"

namespace zum::testing {

// Console events under the test's control.
class FakeConsoleEvents : public platform::ConsoleEventSource {
public:
    bool Install(Handlers installed) override {
        ++installs;
        handlers = std::move(installed);
        return accept;
    }
    bool accept = true;
    int installs = 0;
    Handlers handlers;
};

// Every wait lasts at most 1 ms, so loops run at test speed without spinning; what was
// asked for is recorded.
class ShortSleeper : public platform::Sleeper {
public:
    void SleepMs(uint32_t duration_ms) override {
        if (duration_ms == 5000) start_up_waits.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(duration_ms, 1)));
    }
    std::atomic<int> start_up_waits{0};
};

class ServerFixture {
public:
    ServerFixture() {
        // A database file of this fixture's own, created with the default hardware
        // description at start-up.
        directory = zum::testing::MakeTempDirectory("zum7700-server-");
        environment.settings.database.path = (directory / "zum7700.db").string();
        environment.console = &console;
        environment.sleeper = &sleeper;
        environment.console_events = &events;
        environment.port_text = "0";
        // The controller and the pipe polled at test speed rather than every 1.5 s and 3 s
        // (about as often as the pass counts of the loop gave before at these waits).
        environment.serial_poll_period_ms = 150;
        environment.pipe_poll_period_ms = 300;
        environment.bind_host = "127.0.0.1";
        environment.read_console_char = [this] {
            ++console_chars_read;
            return 'x';
        };
        // No sound card, as on the build machines (and never the machine's real one): start-up
        // reports that it cannot open it and goes on.
        environment.make_sound_output = [] { return std::make_unique<audio::NoSoundOutput>(); };
    }

    ~ServerFixture() {
        Stop();
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }

    // Builds the server and runs it; true once it serves (or false when start-up ended).
    bool Start() {
        server = std::make_unique<core::Server>(environment);
        thread = std::thread([this] { exit_code = server->Run(); finished.store(true); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!server->Serving() && !finished.load() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return server->Serving();
    }

    // Stops the main loop (as SIGTERM would) and waits for Run() to return.
    int Stop() {
        if (thread.joinable()) {
            server->RequestStop();
            thread.join();
        }
        return exit_code;
    }

    uint16_t Port() const { return server->BoundPort(); }

    std::filesystem::path directory;
    platform::Console console{platform::Console::Mode::kCapture};
    ShortSleeper sleeper;
    FakeConsoleEvents events;
    core::ServerEnvironment environment;
    std::unique_ptr<core::Server> server;
    std::thread thread;
    std::atomic<bool> finished{false};
    int exit_code = 0;
    int console_chars_read = 0;
};

}  // namespace zum::testing
