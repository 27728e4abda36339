#include "core/server.h"

#include <cstdio>

#include "platform/secret_text.h"
#include "store/database_factory.h"

namespace zum::core {

Server::Server(ServerEnvironment environment)
    : console_(*environment.console),
      sleeper_(*environment.sleeper),
      console_events_(*environment.console_events),
      environment_(std::move(environment)),
      dispatcher_(command_table_, last_client_, console_),
      client_link_(console_, last_client_, dispatcher_,
                   link::SlotOptions{environment_.frame_timeout_ms,
                                     link::AddressFilter(environment_.settings.network_allow)}),
      cadence_(environment_.serial_poll_period_ms, environment_.pipe_poll_period_ms) {
    misc_commands_.Register(command_table_);
}

// The digitiser's thread must not deliver a block into a chain that is going away: the
// acquisition is stopped and the callback withdrawn before any member is destroyed.
Server::~Server() {
    if (devices_ && receiver_) {
        devices_->Acquisition().StopHW();
        devices_->Acquisition().SetCallbackTesk(nullptr);
    }
}

// Start-up step 6's first half: the database backend from the settings, the store over it,
// and the command groups that read the store.
void Server::OpenSettingsStore() {
    const DatabaseSettings& db = environment_.settings.database;
    store::StoreConfig config;
    config.backend = db.backend;
    config.path = db.path;
    config.driver = db.driver;
    config.data_source = db.data_source;
    config.user_id = db.user_id;
    config.password = db.password;
    database_ = environment_.make_database ? environment_.make_database() : nullptr;
    if (!database_) database_ = store::MakeDatabase(config, console_);
    // The backend holds what it needs to connect; the settings' copies of the password go.
    platform::WipeSecret(config.password);
    platform::WipeSecret(environment_.settings.database.password);
    store_ = std::make_unique<store::SettingsStore>(*database_, console_);

    identification_commands_.emplace(
        commands::IdentificationSources{
            IdentificationBlock.data(), HardwareInfoText.data(),
            [this] { return hardware::ReadSerialNumber(devices_->Acquisition()); }},
        store_->Params(), last_client_);
    identification_commands_->Register(command_table_);
    store_commands_.emplace(*store_, operation_outcomes_, EngineMutex, console_);
    store_commands_->Register(command_table_);
    status_command_.emplace(*store_, operation_outcomes_, startup_problems_);
    status_command_->Register(command_table_);
}

void Server::RequestStop() {
    stop_requested_.store(true);
}

void Server::OnConsoleClose() {
    // The console is going away: stop the digitiser (once), then the process ends.
    std::call_once(close_once_, [this] { devices_->Acquisition().CloseHW(); });
}

int Server::Run() {
    const int started = StartUp();
    if (started != 0) return started;
    serving_.store(true);
    while (ServerRunning == 1 && !stop_requested_.load()) MainLoopPass();
    serving_.store(false);
    OrderlyStop();
    return 0;
}

// The orderly stop (SIGTERM). The instrument itself never stops on its own; this lets a
// service manager or a test end it cleanly: the frame threads end, the sound output is reset
// and closed, and EngineMutex goes with the server object.
void Server::OrderlyStop() {
    console_.Printf("Server stopping\n");
    // A running acquisition is stopped first (EngineMutex released around StopHW, as the
    // stop command does), so that no block reaches the pools once they are gone.
    if (!receiver_->engine.AcquisitionStopped()) {
        {
            std::lock_guard hold(EngineMutex);
            receiver_->engine.SetAcquisitionStopped(true);
        }
        devices_->Acquisition().StopHW();
    }
    receiver_->engine.DestroyWorkerPools();
    // A recording still running is ended as the stop command ends it, so that its file
    // gets its header; then the sound output is reset and closed.
    recording_->StopRecording();
    sound_card_->Shutdown();
}

}  // namespace zum::core
