// The measurement server: its wiring, the start-up sequence and the main loop.
//
// A Server owns its parts (server_wiring.h: every subsystem object and its connections);
// nothing is global, so a test can run two servers in one process. Run() performs the fixed
// start-up sequence (startup_sequence.cpp), which builds the parts in stages between its
// steps, then the main loop (main_loop.cpp) on the calling thread, which is the server's main
// thread: every command handler runs there. The loop never ends by itself; RequestStop()
// (SIGTERM, or a test) ends it and runs the orderly stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/loop_cadence.h"
#include "core/server_environment.h"
#include "core/server_wiring.h"
#include "core/startup_summary.h"

namespace zum::core {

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

    hardware::AcquisitionDriver& AcquisitionDriver() { return parts_.devices->Acquisition(); }
    // The receiver's devices (once start-up has built them, before the console handler).
    ReceiverDevices& Devices() { return *parts_.devices; }
    // The settings store (once start-up has opened it, after the console handler).
    store::SettingsStore& Store() { return *parts_.store; }
    // The engine and the receiver-control chain (once the listener is up).
    ReceiverControl& Receiver() { return *parts_.receiver; }
    // The network configuration and its record (built with the devices).
    const services::NetworkConfiguration& Network() const { return *parts_.network_config; }
    // AgcMode and AudioValue as the last commands 130 and 131 set them.
    const commands::AudioSettings& AudioValues() const { return parts_.audio_settings; }
    // The recording of command 128 (built with the receiver chain).
    audio::Recording& Recorder() { return *parts_.recording; }
    // The outcomes of the store operations, which the status command reports.
    store::OperationOutcomes& Outcomes() { return parts_.operation_outcomes; }
    // The start-up summary lines (after start-up): what the server runs without.
    const std::vector<std::string>& StartupProblems() const { return parts_.startup_problems; }

  private:
    int StartUp();
    void MainLoopPass();
    void OrderlyStop();
    void OnConsoleClose();

    // The steps of the start-up sequence (startup_sequence.cpp), in the order it runs them.
    void PrintBanner();
    void PrintAcquisitionInfo();
    void AnnounceHardwareConfiguration();
    bool InstallConsoleHandler();
    void LoadSettingsStore();
    void PrintProcessorCount();
    void ReportSignalProcessingKit();
    void RaisePriority();
    void AnnounceServerMode();
    bool StartListener();
    void AnnounceListening();
    void OpenAcquisitionDriver();
    void QueryNetworkSettings();
    void OpenAuxPort();
    void SendNetworkRecord();
    void InitialiseEngine();
    void LetReceiverSettle();
    void CheckFrontEndLink();
    void CreateWorkerPools();
    void OpenSoundOutput();
    void ReportConfigurationComplete();
    void ResetLastClient();

    platform::Console& console_;
    platform::Sleeper& sleeper_;
    platform::ConsoleEventSource& console_events_;
    ServerEnvironment environment_;
    // Every subsystem object and its connections.
    ServerParts parts_;
    // What the start-up steps reported, for the summary at their end.
    StartupHealth health_;
    std::once_flag close_once_;

    // Main loop.
    uint8_t ServerRunning = 0;
    LoopCadence cadence_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> serving_{false};
    std::atomic<uint16_t> bound_port_{0};
};

}  // namespace zum::core
