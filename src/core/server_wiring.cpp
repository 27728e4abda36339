#include "core/server_wiring.h"

#include <utility>

#include "platform/secret_text.h"
#include "store/database_factory.h"

namespace zum::core {

ServerParts::ServerParts(ServerEnvironment& environment_in, platform::Console& console_in,
                         platform::Sleeper& sleeper_in)
    : environment(environment_in),
      console(console_in),
      sleeper(sleeper_in),
      dispatcher(command_table, last_client, console),
      client_link(console, last_client, dispatcher,
                  link::SlotOptions{environment.frame_timeout_ms,
                                    link::AddressFilter(environment.settings.network_allow)}) {
    misc_commands.Register(command_table);
}

ServerParts::~ServerParts() {
    if (devices && receiver) {
        devices->Acquisition().StopHW();
        devices->Acquisition().SetCallbackTesk(nullptr);
    }
}

void ServerParts::BuildDevices() {
    devices = std::make_unique<ReceiverDevices>(
        environment.settings, console,
        environment.make_acquisition_driver ? environment.make_acquisition_driver() : nullptr);
    serial_ports = std::make_unique<hardware::SerialPortLayer>(devices->SerialNames(), console);
    aux_port = std::make_unique<hardware::AuxSerialPort>(*serial_ports);
    system_parameters =
        std::make_unique<services::SystemParameterPipe>(devices->PipePath(), *aux_port, console);
    network_config = std::make_unique<services::NetworkConfiguration>(
        *aux_port, *system_parameters,
        environment.process_runner != nullptr ? *environment.process_runner
                                              : system_process_runner,
        environment.settings.network_adapter, console);
    aux_poll = std::make_unique<hardware::AuxSerialPoll>(*aux_port, last_client.LastClientAddress,
                                                         *network_config);
}

void ServerParts::BuildSettingsStore() {
    const DatabaseSettings& db = environment.settings.database;
    store::StoreConfig config;
    config.backend = db.backend;
    config.path = db.path;
    config.driver = db.driver;
    config.data_source = db.data_source;
    config.user_id = db.user_id;
    config.password = db.password;
    database = environment.make_database ? environment.make_database() : nullptr;
    if (!database) database = store::MakeDatabase(config, console);
    // The backend holds what it needs to connect; the settings' copies of the password go.
    platform::WipeSecret(config.password);
    platform::WipeSecret(environment.settings.database.password);
    store = std::make_unique<store::SettingsStore>(*database, console);

    identification_commands.emplace(
        commands::IdentificationSources{
            IdentificationBlock.data(), HardwareInfoText.data(),
            [this] { return hardware::ReadSerialNumber(devices->Acquisition()); }},
        store->Params(), last_client);
    identification_commands->Register(command_table);
    store_commands.emplace(*store, operation_outcomes, EngineMutex, console);
    store_commands->Register(command_table);
    status_command.emplace(*store, operation_outcomes, startup_problems);
    status_command->Register(command_table);
    signal_generator =
        std::make_unique<hardware::SignalGenerator>(*serial_ports, store->Params(), sleeper);
}

void ServerParts::BuildReceiverChain() {
    engine::EngineOptions engine_options;
    engine_options.allocator = environment.buffer_allocator;
    receiver = std::make_unique<ReceiverControl>(*devices, *store, *aux_port, *signal_generator,
                                                 EngineMutex, sleeper, console, engine_options);
    ReceiverControl& r = *receiver;
    hardware_commands.emplace(r.tracking, r.preselector, r.nco, EngineMutex, console);
    hardware_commands->Register(command_table);
    measurement_commands.emplace(
        commands::MeasurementParts{r.engine, r.tuning, r.preselector, r.tracking, r.record, r.nco,
                                   r.front_end_tuning, devices->Acquisition(),
                                   r.sweep.pSweepFreqTable, DspLibErrorState},
        EngineMutex, console);
    measurement_commands->Register(command_table);

    // The sweep's completion step.
    sweep_measurement.emplace(r.engine, r.tuning, r.preselector, r.sweep, console);
    completion_router.SetSweep(&*sweep_measurement);

    // The calibration sweep: its completion step stores the corrections in the store.
    cal_points.emplace(*store, &operation_outcomes);
    calibration_measurement.emplace(
        engine::CalibrationParts{r.engine, r.tuning, r.record, r.preselector, r.tracking,
                                 *signal_generator, r.sweep, *cal_points},
        console);
    completion_router.SetCalibration(&*calibration_measurement);
    calibration_commands.emplace(
        commands::CalibrationCommandParts{r.engine, *calibration_measurement, r.preselector,
                                          r.tracking, *signal_generator, *store, *cal_points,
                                          *measurement_commands, r.sweep.pSweepFreqTable},
        EngineMutex, console);
    calibration_commands->Register(command_table);

    // The fixed list, started by the measurement commands.
    fixed_list_link.emplace(r.tuning, r.preselector);
    fixed_list_measurement.emplace(r.engine, *fixed_list_link, console);
    completion_router.SetFixedList(&*fixed_list_measurement);
    measurement_commands->SetFixedList(&*fixed_list_measurement);

    // The block observers: the oscilloscope capture and the recording, with their commands.
    oscilloscope_capture.emplace(r.engine.Scope());
    r.block_callback.AddObserver(&*oscilloscope_capture);
    scope_commands.emplace(*oscilloscope_capture, sleeper, console);
    scope_commands->Register(command_table);
    audio_settings_commands.Register(command_table);
    audio::RecordingOptions recording_options;
    recording_options.directory = environment.recording_directory;
    recording.emplace(console, std::move(recording_options));
    r.block_callback.AddObserver(&*recording);
    recording_command.emplace(*recording, r.engine, r.sweep.pSweepFreqTable, EngineMutex);
    recording_command->Register(command_table);

    r.block_callback.SetCompletion(&completion_router);
}

void ServerParts::BuildSoundOutput() {
    sound_output = environment.make_sound_output ? environment.make_sound_output()
                                                 : audio::MakePlatformSoundOutput();
    if (!sound_output) sound_output = std::make_unique<audio::NoSoundOutput>();
    sound_card.emplace(*sound_output, console);
}

}  // namespace zum::core
