// The server's wiring: every subsystem object, how it is constructed and what it is connected
// to, in one place.
//
// ServerParts owns the objects and hands each the references it needs; nothing is global, so
// a test can run two servers in one process. The objects are built in stages, because the
// start-up sequence (startup_sequence.cpp) must print, open and check things between them:
// the protocol and client link at construction, then BuildDevices, BuildSettingsStore,
// BuildReceiverChain and BuildSoundOutput, each called once, in that order, by the sequence.
// Building an object does nothing the operator or the devices can see beyond what its own
// constructor does; the sequence runs the operations (loads, opens, checks) on the built
// objects. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/recording.h"
#include "audio/sound_card.h"
#include "audio/sound_output.h"
#include "commands/audio_settings_commands.h"
#include "commands/calibration_commands.h"
#include "commands/calibration_corrections.h"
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
#include "core/receiver_control.h"
#include "core/receiver_devices.h"
#include "core/server_environment.h"
#include "engine/annotated_mutex.h"
#include "engine/calibration_measurement.h"
#include "engine/completion_router.h"
#include "engine/fixed_list_measurement.h"
#include "engine/oscilloscope_capture.h"
#include "engine/sweep_measurement.h"
#include "hardware/acquisition_open.h"
#include "hardware/acquisition_queries.h"
#include "hardware/aux_poll.h"
#include "hardware/aux_serial_port.h"
#include "hardware/signal_generator.h"
#include "link/client_link.h"
#include "link/last_client.h"
#include "platform/process_runner.h"
#include "services/network_config.h"
#include "services/system_parameters.h"
#include "store/database.h"
#include "store/operation_outcomes.h"
#include "store/settings_store.h"

namespace zum::core {

struct ServerParts {
    // The command protocol and the client link. `environment`, `console` and `sleeper` must
    // outlive the parts.
    ServerParts(ServerEnvironment& environment, platform::Console& console,
                platform::Sleeper& sleeper);
    // Stops a running acquisition and withdraws the block callback first: the digitiser's
    // thread must not deliver a block into a chain that is going away.
    ~ServerParts();
    ServerParts(const ServerParts&) = delete;
    ServerParts& operator=(const ServerParts&) = delete;

    // The devices the settings choose, the serial ports over them with the auxiliary
    // controller's port (COM1), the system-parameter pipe, the network configuration and the
    // controller's poll. Nothing is opened yet.
    void BuildDevices();
    // The database backend from the settings, the store over it (nothing loaded yet), the
    // command groups that read the store, and the outside generator on the GPIB adapter's
    // port, which reads the store's general parameters.
    void BuildSettingsStore();
    // The engine and the receiver-control chain, the measuring modes' completion steps, the
    // block observers and the command groups that drive them, all connected to the block
    // callback. Before the driver is opened, which registers that callback.
    void BuildReceiverChain();
    // The sound output (the environment's, the platform's, or none) and the sound card over
    // it, not yet opened.
    void BuildSoundOutput();

    ServerEnvironment& environment;
    platform::Console& console;
    platform::Sleeper& sleeper;

    // Command protocol and client link.
    link::LastClientRecord last_client;
    commands::CommandTable command_table;
    commands::Dispatcher dispatcher;
    link::ClientLink client_link;

    // Settings and calibration store: its database backend and in-memory tables (the
    // embedded database file may be created when the backend is made).
    std::unique_ptr<store::Database> database;
    std::unique_ptr<store::SettingsStore> store;
    // The latest outcome of each store operation, and the start-up summary lines; both
    // read by the status command (0x8010).
    store::OperationOutcomes operation_outcomes;
    std::vector<std::string> startup_problems;

    // The devices, and what start-up reads from the digitiser.
    std::unique_ptr<ReceiverDevices> devices;
    // The serial ports over the devices' names, and the auxiliary controller's port (COM1).
    std::unique_ptr<hardware::SerialPortLayer> serial_ports;
    std::unique_ptr<hardware::AuxSerialPort> aux_port;
    // The system-parameter pipe to the service at the devices' pipe path, and the network
    // configuration, which answers what the auxiliary controller asks for (frame types 2
    // and 6) and runs its address commands through the environment's runner or this one;
    // the controller's poll in the main loop; the outside generator on the GPIB adapter's
    // port (made with the store, whose general parameters it reads).
    platform::SystemProcessRunner system_process_runner;
    std::unique_ptr<services::SystemParameterPipe> system_parameters;
    std::unique_ptr<services::NetworkConfiguration> network_config;
    std::unique_ptr<hardware::AuxSerialPoll> aux_poll;
    std::unique_ptr<hardware::SignalGenerator> signal_generator;
    // The engine and the receiver-control chain (before the driver is opened: it registers
    // their block callback).
    std::unique_ptr<ReceiverControl> receiver;
    hardware::IdentificationBlock IdentificationBlock;
    std::array<char, hardware::kHardwareInfoTextBytes> HardwareInfoText{};
    int32_t DspLibErrorState = 0;

    // EngineMutex: held by the acquisition thread for each block and by every handler that
    // changes engine state. A std::mutex cannot fail to be created, so the start-up sequence
    // has nothing to do for it; it exists from construction on.
    engine::AnnotatedMutex EngineMutex;

    // Command groups; those that read the store are made with it (no command can arrive
    // before the main loop runs).
    std::optional<commands::IdentificationCommands> identification_commands;
    std::optional<commands::StoreCommands> store_commands;
    std::optional<commands::StatusCommand> status_command;
    std::optional<commands::HardwareCommands> hardware_commands;
    std::optional<commands::MeasurementCommands> measurement_commands;
    // The sweep's completion step, handed to the block callback.
    std::optional<engine::SweepMeasurement> sweep_measurement;
    // The calibration sweep's completion step (which begins its slices too), where it
    // stores its corrections, and its commands (26, 27, 28, 40).
    std::optional<commands::CalibrationCorrections> cal_points;
    std::optional<engine::CalibrationMeasurement> calibration_measurement;
    std::optional<commands::CalibrationCommands> calibration_commands;
    // Hands each measuring mode's completion step to its object.
    engine::CompletionRouter completion_router;
    commands::MiscCommands misc_commands;
    // The fixed list's completion step and its link to the tuning; the oscilloscope capture
    // (a block observer) and its commands; the audio settings of commands 130 and 131.
    std::optional<engine::ReceiverFixedListLink> fixed_list_link;
    std::optional<engine::FixedListMeasurement> fixed_list_measurement;
    std::optional<engine::OscilloscopeCapture> oscilloscope_capture;
    std::optional<commands::ScopeCommands> scope_commands;
    commands::AudioSettings audio_settings;
    commands::AudioSettingsCommands audio_settings_commands{audio_settings};
    // The recording (a block observer) and its command 128; the sound output and the sound
    // card over it, opened by the start-up sequence and closed by the orderly stop.
    std::optional<audio::Recording> recording;
    std::optional<commands::RecordingCommand> recording_command;
    std::unique_ptr<audio::SoundOutput> sound_output;
    std::optional<audio::SoundCard> sound_card;
};

}  // namespace zum::core
