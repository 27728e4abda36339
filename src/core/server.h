// The measurement server: builds every subsystem in start-up order and runs the main loop.
//
// A Server owns the subsystems and hands each the references it needs; nothing is global,
// so a test can run two servers in one process. Run() performs the fixed start-up sequence
// (startup_sequence.cpp), then the main loop (main_loop.cpp) on the calling thread, which
// is the server's main thread: every command handler runs there. The loop never ends by
// itself; RequestStop() (SIGTERM, or a test) ends it and runs the orderly stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/recording.h"
#include "audio/sound_card.h"
#include "audio/sound_output.h"
#include "commands/audio_settings_commands.h"
#include "commands/calibration_commands.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/hardware_commands.h"
#include "commands/identification_commands.h"
#include "commands/measurement_commands.h"
#include "commands/misc_commands.h"
#include "commands/recording_command.h"
#include "commands/scope_commands.h"
#include "commands/status_command.h"
#include "commands/store_commands.h"
#include "core/loop_cadence.h"
#include "core/receiver_control.h"
#include "core/receiver_devices.h"
#include "core/settings.h"
#include "engine/calibration_measurement.h"
#include "engine/completion_router.h"
#include "engine/fixed_list_measurement.h"
#include "engine/oscilloscope_capture.h"
#include "engine/sweep_measurement.h"
#include "hardware/acquisition_driver.h"
#include "hardware/acquisition_open.h"
#include "hardware/acquisition_queries.h"
#include "hardware/aux_poll.h"
#include "hardware/aux_serial_port.h"
#include "hardware/signal_generator.h"
#include "link/client_link.h"
#include "link/last_client.h"
#include "platform/console.h"
#include "platform/console_events.h"
#include "platform/process_runner.h"
#include "platform/sleeper.h"
#include "services/network_config.h"
#include "services/system_parameters.h"
#include "store/database.h"
#include "store/operation_outcomes.h"
#include "store/settings_store.h"

namespace zum::core {

// What the server is run with: the process's console, waits, console events and settings,
// or a test's.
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

// Process exit codes of the start-up.
inline constexpr int kExitConsoleHandlerFailed = -1;
inline constexpr int kExitListenerFailed = -2;

class Server {
  public:
    explicit Server(ServerEnvironment environment);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Start-up, then the main loop until RequestStop(), then the orderly stop. Returns
    // kExitConsoleHandlerFailed or kExitListenerFailed when start-up ends early, else 0.
    int Run();

    // Asks the main loop to end after its current pass. Any thread.
    void RequestStop();

    // The port the listener is bound to (after start-up), 0 before.
    uint16_t BoundPort() const { return bound_port_.load(); }
    // True once the main loop runs.
    bool Serving() const { return serving_.load(); }

    hardware::AcquisitionDriver& AcquisitionDriver() { return devices_->Acquisition(); }
    // The receiver's devices (after start-up step 2).
    ReceiverDevices& Devices() { return *devices_; }
    // The settings store (after start-up step 6).
    store::SettingsStore& Store() { return *store_; }
    // The engine and the receiver-control chain (after start-up step 14).
    ReceiverControl& Receiver() { return *receiver_; }
    // The network configuration and its record (after start-up step 2).
    const services::NetworkConfiguration& Network() const { return *network_config_; }
    // AgcMode and AudioValue as the last commands 130 and 131 set them.
    const commands::AudioSettings& AudioValues() const { return audio_settings_; }
    // The recording of command 128 (after start-up step 14).
    audio::Recording& Recorder() { return *recording_; }
    // The outcomes of the store operations, which the status command reports.
    store::OperationOutcomes& Outcomes() { return operation_outcomes_; }
    // The start-up summary lines (after start-up): what the server runs without.
    const std::vector<std::string>& StartupProblems() const { return startup_problems_; }

  private:
    int StartUp();
    void MainLoopPass();
    void OrderlyStop();
    void OnConsoleClose();
    void OpenSettingsStore();

    platform::Console& console_;
    platform::Sleeper& sleeper_;
    platform::ConsoleEventSource& console_events_;
    ServerEnvironment environment_;

    // Command protocol and client link.
    link::LastClientRecord last_client_;
    commands::CommandTable command_table_;
    commands::Dispatcher dispatcher_;
    link::ClientLink client_link_;

    // Settings and calibration store: its database backend and in-memory tables, made at
    // start-up step 6 (the embedded database file may be created then).
    std::unique_ptr<store::Database> database_;
    std::unique_ptr<store::SettingsStore> store_;
    // The latest outcome of each store operation, and the start-up summary lines; both
    // read by the status command (0x8010).
    store::OperationOutcomes operation_outcomes_;
    std::vector<std::string> startup_problems_;

    // The devices, made at step 2, and what start-up reads from the digitiser.
    std::unique_ptr<ReceiverDevices> devices_;
    // The serial ports over the devices' names, and the auxiliary controller's port (COM1).
    std::unique_ptr<hardware::SerialPortLayer> serial_ports_;
    std::unique_ptr<hardware::AuxSerialPort> aux_port_;
    // The system-parameter pipe to the service at the devices' pipe path, and the network
    // configuration, which answers what the auxiliary controller asks for (frame types 2
    // and 6) and runs its address commands through the environment's runner or this one;
    // the controller's poll in the main loop; the outside generator on the GPIB adapter's
    // port (made with the store, whose general parameters it reads).
    platform::SystemProcessRunner system_process_runner_;
    std::unique_ptr<services::SystemParameterPipe> system_parameters_;
    std::unique_ptr<services::NetworkConfiguration> network_config_;
    std::unique_ptr<hardware::AuxSerialPoll> aux_poll_;
    std::unique_ptr<hardware::SignalGenerator> signal_generator_;
    // The engine and the receiver-control chain, made at step 14 (before the driver is
    // opened: it registers their block callback).
    std::unique_ptr<ReceiverControl> receiver_;
    hardware::IdentificationBlock IdentificationBlock;
    std::array<char, hardware::kHardwareInfoTextBytes> HardwareInfoText{};
    int32_t DspLibErrorState = 0;
    std::once_flag close_once_;

    // EngineMutex: held by the acquisition thread for each block and by every handler that
    // changes engine state. A std::mutex cannot fail to be created, so start-up step 21 has
    // nothing left to do; it exists from construction on.
    engine::AnnotatedMutex EngineMutex;

    // Command groups; those that read the store are made with it at step 6 (no command
    // can arrive before the main loop runs).
    std::optional<commands::IdentificationCommands> identification_commands_;
    std::optional<commands::StoreCommands> store_commands_;
    std::optional<commands::StatusCommand> status_command_;
    std::optional<commands::HardwareCommands> hardware_commands_;
    std::optional<commands::MeasurementCommands> measurement_commands_;
    // The sweep's completion step, handed to the block callback at step 14.
    std::optional<engine::SweepMeasurement> sweep_measurement_;
    // The calibration sweep's completion step (which begins its slices too), where it
    // stores its corrections, and its commands (26, 27, 28, 40), made at step 14.
    std::optional<commands::CalibrationCorrections> cal_points_;
    std::optional<engine::CalibrationMeasurement> calibration_measurement_;
    std::optional<commands::CalibrationCommands> calibration_commands_;
    // Hands each measuring mode's completion step to its object.
    engine::CompletionRouter completion_router_;
    commands::MiscCommands misc_commands_;
    // The fixed list's completion step and its link to the tuning, made at step 14; the
    // oscilloscope capture (a block observer, added at step 14) and its commands; the audio
    // settings of commands 130 and 131.
    std::optional<engine::ReceiverFixedListLink> fixed_list_link_;
    std::optional<engine::FixedListMeasurement> fixed_list_measurement_;
    std::optional<engine::OscilloscopeCapture> oscilloscope_capture_;
    std::optional<commands::ScopeCommands> scope_commands_;
    commands::AudioSettings audio_settings_;
    commands::AudioSettingsCommands audio_settings_commands_{audio_settings_};
    // The recording (a block observer, added at step 14) and its command 128; the sound
    // output and the sound card over it, opened at step 23 and closed by the orderly stop.
    std::optional<audio::Recording> recording_;
    std::optional<commands::RecordingCommand> recording_command_;
    std::unique_ptr<audio::SoundOutput> sound_output_;
    std::optional<audio::SoundCard> sound_card_;

    // Main loop.
    uint8_t ServerRunning = 0;
    LoopCadence cadence_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> serving_{false};
    std::atomic<uint16_t> bound_port_{0};
};

}  // namespace zum::core
