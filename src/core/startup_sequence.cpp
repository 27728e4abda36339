// The start-up sequence of the server, step by step in its fixed order.
//
// Each step's console texts are the system's own.
#include <cstring>
#include <utility>

#include "core/server.h"
#include "core/startup_summary.h"
#include "platform/system_info.h"

namespace zum::core {

int Server::StartUp() {
    // The banner with the server version.
    console_.Printf("ZUM7700 Server Version: %02d.%02d\n", commands::kServerVersionMajor,
                    commands::kServerVersionMinor);

    // The devices and the serial and pipe services are built, then the acquisition driver's
    // information text is printed (its only call before the listener exists).
    devices_ = std::make_unique<ReceiverDevices>(
        environment_.settings, console_,
        environment_.make_acquisition_driver ? environment_.make_acquisition_driver() : nullptr);
    serial_ports_ = std::make_unique<hardware::SerialPortLayer>(devices_->SerialNames(), console_);
    aux_port_ = std::make_unique<hardware::AuxSerialPort>(*serial_ports_);
    system_parameters_ =
        std::make_unique<services::SystemParameterPipe>(devices_->PipePath(), *aux_port_, console_);
    network_config_ = std::make_unique<services::NetworkConfiguration>(
        *aux_port_, *system_parameters_,
        environment_.process_runner != nullptr ? *environment_.process_runner
                                               : system_process_runner_,
        environment_.settings.network_adapter, console_);
    aux_poll_ =
        std::make_unique<hardware::AuxSerialPoll>(*aux_port_, last_client_, *network_config_);
    HardwareInfoText = hardware::ReadHardwareInfoText(devices_->Acquisition());
    console_.Write(std::string_view(HardwareInfoText.data(),
                                    strnlen(HardwareInfoText.data(), HardwareInfoText.size())));
    console_.Printf("\n\n");

    // The operator is told the hardware configuration begins.
    console_.Printf("Configuring HW: please wait...\n\n");

    // Both serial ports (auxiliary controller, GPIB adapter) start as not open: they are
    // opened by their own steps.

    // The console handler: the console's close event and the orderly stop. Start-up ends
    // when it cannot be installed.
    const bool installed =
        console_events_.Install({[this] { OnConsoleClose(); }, [this] { RequestStop(); }});
    if (!installed) {
        console_.Printf("Unable to install handler!\n");
        return kExitConsoleHandlerFailed;
    }

    // Settings store: database version, then every settings and correction table. Their
    // failures are printed by the store; start-up goes on with the defaults, and says so
    // (the store's line now, the summary at the end, the status command afterwards).
    StartupHealth health;
    OpenSettingsStore();
    store_->ReadDatabaseVersion();
    const store::StoreOutcome loaded = store_->LoadAllSettings();
    operation_outcomes_.Record(store::OperationKind::kReloadSettings, loaded.ok, loaded.reason);
    health.settings_loaded = loaded.ok;
    health.settings_failure = loaded.reason;
    signal_generator_ =
        std::make_unique<hardware::SignalGenerator>(*serial_ports_, store_->Params(), sleeper_);

    // The processor count, for the operator.
    console_.Printf("Numero di core presenti : %d\n", platform::ProcessorCount());

    // Signal-processing kit. FFTW needs no one-time processor selection: its plans are
    // made by the engine state, so this step always succeeds.
    console_.Printf("ippStsNoErr\n\n");

    // High priority; a refusal leaves the server at normal priority.
    platform::RaiseProcessPriority();

    // Console output on, the server mode and the TCP port it will listen on.
    console_.Printf("MyPrintf Activated!!!\n\n");
    console_.Printf("Server Mode: %d\n", 0);
    console_.Printf("PORT: %s\n", environment_.port_text.c_str());

    // Listener. The POSIX socket library needs no start, so the WSAStartup failure path
    // has no counterpart here. Without a listener the server ends after a key press.
    if (client_link_.SetUpListener(environment_.port_text, environment_.bind_host) != 0) {
        console_.Printf("Error Init TCP Server\n");
        console_.Printf("Press any key to continue...\n");
        if (environment_.read_console_char) environment_.read_console_char();
        return kExitListenerFailed;
    }
    bound_port_.store(client_link_.BoundPort());

    // Listening: the receiver's hardware configuration follows.
    console_.Printf("TCP Server Started.\n");
    console_.Printf("Start HW Configuration...\n");

    // The engine and the receiver-control chain with the command groups that drive them,
    // then the acquisition driver (which registers the engine's block callback) and its two
    // sample rates; the engine's SampleRate starts at the high rate.
    engine::EngineOptions engine_options;
    engine_options.allocator = environment_.buffer_allocator;
    receiver_ =
        std::make_unique<ReceiverControl>(*devices_, *store_, *aux_port_, *signal_generator_,
                                          EngineMutex, sleeper_, console_, engine_options);
    hardware_commands_.emplace(receiver_->tracking, receiver_->preselector, receiver_->nco,
                               EngineMutex, console_);
    hardware_commands_->Register(command_table_);
    measurement_commands_.emplace(
        commands::MeasurementParts{receiver_->engine, receiver_->tuning, receiver_->preselector,
                                   receiver_->tracking, receiver_->record, receiver_->nco,
                                   receiver_->front_end_tuning, devices_->Acquisition(),
                                   receiver_->sweep.pSweepFreqTable, DspLibErrorState},
        EngineMutex, console_);
    measurement_commands_->Register(command_table_);
    sweep_measurement_.emplace(receiver_->engine, receiver_->tuning, receiver_->preselector,
                               receiver_->sweep, console_);
    completion_router_.SetSweep(&*sweep_measurement_);
    cal_points_.emplace(*store_, &operation_outcomes_);
    calibration_measurement_.emplace(
        engine::CalibrationParts{receiver_->engine, receiver_->tuning, receiver_->record,
                                 receiver_->preselector, receiver_->tracking, *signal_generator_,
                                 receiver_->sweep, *cal_points_},
        console_);
    completion_router_.SetCalibration(&*calibration_measurement_);
    calibration_commands_.emplace(
        commands::CalibrationCommandParts{receiver_->engine, *calibration_measurement_,
                                          receiver_->preselector, receiver_->tracking,
                                          *signal_generator_, *store_, *cal_points_,
                                          *measurement_commands_, receiver_->sweep.pSweepFreqTable},
        EngineMutex, console_);
    calibration_commands_->Register(command_table_);
    fixed_list_link_.emplace(receiver_->tuning, receiver_->preselector);
    fixed_list_measurement_.emplace(receiver_->engine, *fixed_list_link_, console_);
    completion_router_.SetFixedList(&*fixed_list_measurement_);
    measurement_commands_->SetFixedList(&*fixed_list_measurement_);
    oscilloscope_capture_.emplace(receiver_->engine.Scope());
    receiver_->block_callback.AddObserver(&*oscilloscope_capture_);
    scope_commands_.emplace(*oscilloscope_capture_, sleeper_, console_);
    scope_commands_->Register(command_table_);
    audio_settings_commands_.Register(command_table_);
    audio::RecordingOptions recording_options;
    recording_options.directory = environment_.recording_directory;
    recording_.emplace(console_, std::move(recording_options));
    receiver_->block_callback.AddObserver(&*recording_);
    recording_command_.emplace(*recording_, receiver_->engine, receiver_->sweep.pSweepFreqTable,
                               EngineMutex);
    recording_command_->Register(command_table_);
    receiver_->block_callback.SetCompletion(&completion_router_);
    DspLibErrorState = hardware::OpenAcquisitionDriver(
        devices_->Acquisition(), &receiver_->block_callback, IdentificationBlock, console_);
    const hardware::DriverSampleRates rates =
        hardware::ReadDriverSampleRates(devices_->Acquisition());
    receiver_->engine.SetSampleRates(rates.LowSampleRate, rates.HighSampleRate);
    health.dsp_lib_error_state = DspLibErrorState;

    // Network query over the pipe; a service that cannot be reached leaves the record all
    // zero.
    health.pipe_answered = network_config_->QueryNetworkSettings();
    // COM1 at 115200 baud; its result is ignored (a missing port prints its text and every
    // later frame to it prints "WriteSerialPort error\n").
    aux_port_->Open();
    health.com1_open = aux_port_->IsOpen();
    // The network record to the auxiliary controller (frame type 1).
    network_config_->SendNetworkRecord();

    // FifoFullCnt 0 and the engine state, then the start-up receiver packet (which runs the
    // engine's initialisation once more, as it always has, and sends the tracking byte to
    // the auxiliary controller).
    receiver_->engine.FifoFullCnt = 0;
    receiver_->engine.InitEngineState();
    ServerRunning = 1;
    receiver_->record.SendInitialRecord(receiver_->tracking.Settings().GeneratorOn);

    // The receiver settles after its start-up packet before the front end is checked.
    sleeper_.SleepMs(5000);

    // Front-end link check: any failure prints "\n-->configuration FTDI error\n" and
    // start-up goes on.
    health.front_end_ok = receiver_->front_end_tuning.CheckFrontEndLink();

    // EngineMutex needs no step: it exists since construction (see server.h).

    // The engine's frame threads, which share each tile of frames and bins with the
    // acquisition thread (CreateWorkerPools keeps its name from the two pools it replaced).
    receiver_->engine.CreateWorkerPools();

    // Sound output: the devices listed and device 0 opened; without one,
    // "Errore Apertura scheda audio\n" and start-up goes on.
    sound_output_ = environment_.make_sound_output ? environment_.make_sound_output()
                                                   : audio::MakePlatformSoundOutput();
    if (!sound_output_) sound_output_ = std::make_unique<audio::NoSoundOutput>();
    sound_card_.emplace(*sound_output_, console_);
    sound_card_->StartUp();
    health.sound_open = sound_card_->IsOpen();

    // The configuration is complete; then one line for each device or store that is not
    // working.
    console_.Printf("\nHW Configuration Completed!\n\n");
    startup_problems_ = core::StartupProblems(health);
    for (const std::string& line : startup_problems_) console_.Printf("%s\n", line.c_str());

    // Until a client connects, the last client is "No client".
    last_client_.SetText("No client");
    return 0;
}

}  // namespace zum::core
