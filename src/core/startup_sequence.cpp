// The start-up sequence of the server: its steps in their fixed order, each one call.
//
// StartUp reads top to bottom as the operator sees it happen. The objects are built by the
// wiring (server_wiring.cpp) in stages between the steps that need them; the steps print,
// open, load and check. Each step's console texts are the system's own. Start-up goes on
// whatever a device or the store does; it ends early only without a console handler or a
// listener.
#include <cstring>
#include <string_view>

#include "core/server.h"
#include "core/startup_summary.h"
#include "platform/system_info.h"

namespace zum::core {

int Server::StartUp() {
    PrintBanner();
    // The devices and the serial and pipe services exist before the first driver call.
    parts_.BuildDevices();
    PrintAcquisitionInfo();
    AnnounceHardwareConfiguration();
    if (!InstallConsoleHandler()) return kExitConsoleHandlerFailed;
    // The settings store and what reads it, once the console handler is in place.
    parts_.BuildSettingsStore();
    LoadSettingsStore();
    PrintProcessorCount();
    ReportSignalProcessingKit();
    RaisePriority();
    AnnounceServerMode();
    if (!StartListener()) return kExitListenerFailed;
    AnnounceListening();
    // The engine and everything that measures with it, before the driver registers its
    // block callback.
    parts_.BuildReceiverChain();
    OpenAcquisitionDriver();
    QueryNetworkSettings();
    OpenAuxPort();
    SendNetworkRecord();
    InitialiseEngine();
    LetReceiverSettle();
    CheckFrontEndLink();
    // EngineMutex needs no step: it exists since construction (server_wiring.h).
    CreateWorkerPools();
    parts_.BuildSoundOutput();
    OpenSoundOutput();
    ReportConfigurationComplete();
    ResetLastClient();
    return 0;
}

// The banner with the server version.
void Server::PrintBanner() {
    console_.Printf("ZUM7700 Server Version: %02d.%02d\n", commands::kServerVersionMajor,
                    commands::kServerVersionMinor);
}

// The acquisition driver's information text: its only call before the listener exists.
void Server::PrintAcquisitionInfo() {
    auto& info = parts_.HardwareInfoText;
    info = hardware::ReadHardwareInfoText(parts_.devices->Acquisition());
    console_.Write(std::string_view(info.data(), strnlen(info.data(), info.size())));
    console_.Printf("\n\n");
}

// The operator is told the hardware configuration begins. Both serial ports (auxiliary
// controller, GPIB adapter) start as not open: their own steps open them.
void Server::AnnounceHardwareConfiguration() {
    console_.Printf("Configuring HW: please wait...\n\n");
}

// The console handler: the console's close event and the orderly stop. Start-up ends when
// it cannot be installed.
bool Server::InstallConsoleHandler() {
    const bool installed =
        console_events_.Install({[this] { OnConsoleClose(); }, [this] { RequestStop(); }});
    if (!installed) console_.Printf("Unable to install handler!\n");
    return installed;
}

// The database version, then every settings and correction table. Their failures are
// printed by the store; start-up goes on with the defaults, and says so (the store's line
// now, the summary at the end, the status command afterwards).
void Server::LoadSettingsStore() {
    parts_.store->ReadDatabaseVersion();
    const store::StoreOutcome loaded = parts_.store->LoadAllSettings();
    parts_.operation_outcomes.Record(store::OperationKind::kReloadSettings, loaded.ok,
                                     loaded.reason);
    health_.settings_loaded = loaded.ok;
    health_.settings_failure = loaded.reason;
}

// The processor count, for the operator.
void Server::PrintProcessorCount() {
    console_.Printf("Numero di core presenti : %d\n", platform::ProcessorCount());
}

// The signal-processing kit. FFTW needs no one-time processor selection: its plans are made
// by the engine state, so this step always succeeds.
void Server::ReportSignalProcessingKit() {
    console_.Printf("ippStsNoErr\n\n");
}

// High priority; a refusal leaves the server at normal priority.
void Server::RaisePriority() {
    platform::RaiseProcessPriority();
}

// Console output on, the server mode and the TCP port it will listen on.
void Server::AnnounceServerMode() {
    console_.Printf("MyPrintf Activated!!!\n\n");
    console_.Printf("Server Mode: %d\n", 0);
    console_.Printf("PORT: %s\n", environment_.port_text.c_str());
}

// The listener. The POSIX socket library needs no start, so the WSAStartup failure path has
// no counterpart here. Without a listener the server ends after a key press.
bool Server::StartListener() {
    link::ClientLink& link = parts_.client_link;
    if (link.SetUpListener(environment_.port_text, environment_.bind_host) != 0) {
        console_.Printf("Error Init TCP Server\n");
        console_.Printf("Press any key to continue...\n");
        if (environment_.read_console_char) environment_.read_console_char();
        return false;
    }
    bound_port_.store(link.BoundPort());
    return true;
}

// Listening: the receiver's hardware configuration follows.
void Server::AnnounceListening() {
    console_.Printf("TCP Server Started.\n");
    console_.Printf("Start HW Configuration...\n");
}

// The acquisition driver's open sequence, which registers the engine's block callback, then
// its two sample rates; the engine's SampleRate starts at the high rate.
void Server::OpenAcquisitionDriver() {
    ReceiverControl& receiver = *parts_.receiver;
    hardware::AcquisitionDriver& driver = parts_.devices->Acquisition();
    parts_.DspLibErrorState = hardware::OpenAcquisitionDriver(
        driver, &receiver.block_callback, parts_.IdentificationBlock, console_);
    const hardware::DriverSampleRates rates = hardware::ReadDriverSampleRates(driver);
    receiver.engine.SetSampleRates(rates.LowSampleRate, rates.HighSampleRate);
    health_.dsp_lib_error_state = parts_.DspLibErrorState;
}

// The network query over the pipe; a service that cannot be reached leaves the record all
// zero.
void Server::QueryNetworkSettings() {
    health_.pipe_answered = parts_.network_config->QueryNetworkSettings();
}

// COM1 at 115200 baud; its result is ignored (a missing port prints its text and every later
// frame to it prints "WriteSerialPort error\n").
void Server::OpenAuxPort() {
    parts_.aux_port->Open();
    health_.com1_open = parts_.aux_port->IsOpen();
}

// The network record to the auxiliary controller (frame type 1).
void Server::SendNetworkRecord() {
    parts_.network_config->SendNetworkRecord();
}

// FifoFullCnt 0 and the engine state, then the start-up receiver packet (which runs the
// engine's initialisation once more, as it always has, and sends the tracking byte to the
// auxiliary controller). From here on the main loop may run.
void Server::InitialiseEngine() {
    ReceiverControl& receiver = *parts_.receiver;
    receiver.engine.FifoFullCnt = 0;
    receiver.engine.InitEngineState();
    ServerRunning = 1;
    receiver.record.SendInitialRecord(receiver.tracking.Settings().GeneratorOn);
}

// The receiver settles after its start-up packet before the front end is checked.
void Server::LetReceiverSettle() {
    sleeper_.SleepMs(5000);
}

// The front-end link check: any failure prints "\n-->configuration FTDI error\n" and
// start-up goes on.
void Server::CheckFrontEndLink() {
    health_.front_end_ok = parts_.receiver->front_end_tuning.CheckFrontEndLink();
}

// The engine's frame threads, which share each tile of frames and bins with the acquisition
// thread (CreateWorkerPools keeps its name from the two pools it replaced).
void Server::CreateWorkerPools() {
    parts_.receiver->engine.CreateWorkerPools();
}

// The sound output: the devices listed and device 0 opened; without one,
// "Errore Apertura scheda audio\n" and start-up goes on.
void Server::OpenSoundOutput() {
    parts_.sound_card->StartUp();
    health_.sound_open = parts_.sound_card->IsOpen();
}

// The configuration is complete; then one line for each device or store that is not working.
void Server::ReportConfigurationComplete() {
    console_.Printf("\nHW Configuration Completed!\n\n");
    parts_.startup_problems = core::StartupProblems(health_);
    for (const std::string& line : parts_.startup_problems)
        console_.Printf("%s\n", line.c_str());
}

// Until a client connects, the last client is "No client".
void Server::ResetLastClient() {
    parts_.last_client.SetText("No client");
}

}  // namespace zum::core
