// The receiver's control chain: the measurement engine and the hardware operations around
// the receiver record, built over the devices and the store.
//
// What it owns, in the order the members depend on each other: the engine state (which
// implements the hardware's EngineHooks), the record control (current and sent receiver
// records, commits), the preselector / attenuation / path, the tracking generator, the NCO
// and sampling rate, the USB front-end link and its tuning, the sweep table the tuning reads,
// the tuning to a sweep point, the hardware-status check and the block callback the
// digitiser delivers to. Start-up builds it after the store and the devices (before the
// driver is opened, which registers the block callback), then runs the engine's and the
// record's start-up steps and the front-end check through it. Main thread, except the block
// callback (the digitiser's thread, under EngineMutex).
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/receiver_devices.h"
#include "engine/block_callback.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "hardware/aux_serial_port.h"
#include "hardware/front_end_link.h"
#include "hardware/front_end_tuning.h"
#include "hardware/nco_sampling.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "hardware/record_control.h"
#include "hardware/signal_generator.h"
#include "hardware/tracking_generator.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/settings_store.h"

namespace zum::core {

// pSweepFreqTable and SweepPos as the tuning reads them. The table stays empty until the
// sweep and calibration table commands fill it; SweepPos is the engine's.
class SweepTable final : public hardware::SweepSettings {
  public:
    explicit SweepTable(const engine::EngineState& engine) : engine_(engine) {}
    std::span<const uint64_t> SweepFreqTable() const override { return pSweepFreqTable; }
    int32_t SweepPos() const override { return engine_.SweepPos.load(); }

    std::vector<uint64_t> pSweepFreqTable;  // Hz; replaced as a whole under EngineMutex

  private:
    const engine::EngineState& engine_;
};

class ReceiverControl {
  public:
    // Every reference must outlive the chain. `engine_mutex` is EngineMutex.
    ReceiverControl(ReceiverDevices& devices, store::SettingsStore& store,
                    hardware::AuxSerialPort& aux_port, hardware::SignalGenerator& generator,
                    engine::AnnotatedMutex& engine_mutex, platform::Sleeper& sleeper,
                    platform::Console& console, engine::EngineOptions engine_options = {});
    ReceiverControl(const ReceiverControl&) = delete;
    ReceiverControl& operator=(const ReceiverControl&) = delete;

    engine::EngineState engine;
    hardware::RecordControl record;
    hardware::Preselector preselector;
    hardware::TrackingGenerator tracking;
    hardware::NcoSampling nco;
    hardware::FrontEndLink front_end_link;
    hardware::FrontEndTuning front_end_tuning;
    SweepTable sweep;
    hardware::ReceiverTuning tuning;
    engine::HardwareStatusCheck status_check;
    engine::BlockCallback block_callback;
};

}  // namespace zum::core
