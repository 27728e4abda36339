// The calibration-sweep commands: the calibration table (26), the start (27), the next slice
// (40) and the stop (28).
//
// A client runs a calibration so: the table, the start, then for each further entry the
// next-frequency command once the results report SliceDone, and the stop once they report
// SweepDone. The stop reloads the correction table the run wrote, so the new corrections take
// effect. The GPIB adapter's port is open from the start to the stop.
//
// A group of handlers over the engine, the calibration step and the store, registered like
// the measurement commands, whose start and stop procedures they use. Every handler holds
// EngineMutex while it changes engine state, the sweep table, CurrentCalTable or a correction
// table, and while it tunes; replies go out with no lock held. The generator's port is opened,
// attached, released and closed outside EngineMutex (the acquisition thread takes the
// generator's own lock while it holds EngineMutex). Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "commands/calibration_corrections.h"
#include "commands/command_table.h"
#include "commands/measurement_commands.h"
#include "engine/calibration_measurement.h"
#include "engine/engine_state.h"
#include "hardware/preselector.h"
#include "hardware/signal_generator.h"
#include "hardware/tracking_generator.h"
#include "platform/console.h"
#include "protocol/sweep_requests.h"
#include "store/settings_store.h"

namespace zum::commands {

// A calibration-table request (command 26) as it arrived (protocol/sweep_requests.h).
using CalTableRequest = protocol::CalSweepTableRequest;

// The parts the group drives. Every reference must outlive the group.
struct CalibrationCommandParts {
    engine::EngineState& engine;
    engine::CalibrationMeasurement& calibration;
    hardware::Preselector& preselector;
    hardware::TrackingGenerator& tracking;
    hardware::SignalGenerator& signal_generator;
    store::SettingsStore& store;
    CalibrationCorrections& corrections;      // the target table's preparation, per slice
    MeasurementCommands& measurement;         // StartAcquisition, StopAcquisition
    std::vector<uint64_t>& sweep_freq_table;  // pSweepFreqTable, replaced under EngineMutex
};

class CalibrationCommands {
  public:
    // `engine_mutex` is EngineMutex.
    CalibrationCommands(CalibrationCommandParts parts, std::mutex& engine_mutex,
                        platform::Console& console)
        : p_(parts), engine_mutex_(engine_mutex), console_(console) {}

    void Register(CommandTable& table);

    // The handlers (public for tests).
    void SetCalSweepTable(CommandRequest& request);  // 26: tag echo
    void CalSweepStart(CommandRequest& request);     // 27: zero byte first
    void CalSweepStop(CommandRequest& request);      // 28: zero byte after the texts
    void CalNextFrequency(CommandRequest& request);  // 40: zero byte first

  private:
    // Command 26's steps 6 to 9 for an accepted table; EngineMutex held.
    void PrepareCalibration(const CalTableRequest& table);

    CalibrationCommandParts p_;
    std::mutex& engine_mutex_;  // EngineMutex: guards the engine state and the tuning
    platform::Console& console_;
    // Logged only.
    uint8_t FilterType = 0;
    uint8_t RfInput = 0;
    uint8_t RfOutput = 0;
    uint8_t TablePreparation = 0;
};

}  // namespace zum::commands
