// What the server is run with: the process's console, waits, console events and settings, or
// a test's, and the factories a test replaces to inject its own devices and failures.
//
// Filled in by main() (or a test) before the server is built; the wiring (server_wiring.h)
// and the start-up sequence read it. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "audio/sound_output.h"
#include "core/loop_cadence.h"
#include "core/settings.h"
#include "engine/aligned_buffer.h"
#include "hardware/acquisition_driver.h"
#include "link/connection_slot.h"
#include "platform/console.h"
#include "platform/console_events.h"
#include "platform/process_runner.h"
#include "platform/sleeper.h"
#include "store/database.h"

namespace zum::core {

struct ServerEnvironment {
    platform::Console* console = nullptr;
    platform::Sleeper* sleeper = nullptr;
    platform::ConsoleEventSource* console_events = nullptr;
    ServerSettings settings;
    // The listening port. Fixed at "1893" in the instrument; tests pass "0" (any port).
    std::string port_text = "1893";
    // Empty: all local addresses, as the instrument listens. Tests use "127.0.0.1".
    std::string bind_host;
    // Reads one character from standard input (after a failed listener set-up).
    std::function<int()> read_console_char;
    // Makes the acquisition driver; empty: from settings.hardware.acquisition.
    std::function<std::unique_ptr<hardware::AcquisitionDriver>()> make_acquisition_driver;
    // Runs the network configuration's address commands; null: the system's runner.
    platform::ProcessRunner* process_runner = nullptr;
    // Makes the sound output; empty: the platform's (ALSA when the server is built with it).
    std::function<std::unique_ptr<audio::SoundOutput>()> make_sound_output;
    // Where the recording file goes; empty: the working directory, as in the instrument.
    std::filesystem::path recording_directory;
    // Makes the settings database; empty: from settings.database (tests open it read-only
    // or inject failures).
    std::function<std::unique_ptr<store::Database>()> make_database;

    // Makes the engine's measurement buffers; null: the heap. Tests refuse allocations here.
    engine::BufferAllocator* buffer_allocator = nullptr;

    // Periods of the main loop's auxiliary-controller poll and pipe relay, and how long a
    // begun frame may take; tests shorten them.
    uint32_t serial_poll_period_ms = LoopCadence::kSerialPollPeriodMs;
    uint32_t pipe_poll_period_ms = LoopCadence::kPipePollPeriodMs;
    uint32_t frame_timeout_ms = link::kFrameTimeoutMs;
};

}  // namespace zum::core
