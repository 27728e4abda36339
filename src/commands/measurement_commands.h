// The measurement commands: the sweep table (6), the manual-mode start and stop (7, 8), the
// results (9) and the sweep start and stop (11, 10), with the shared start and stop
// procedures the calibration commands use too.
//
// A group of handlers over the engine state and the receiver control. Every handler that
// changes engine state holds EngineMutex while it does so and releases it around StartHW and
// StopHW (the driver ends a running block callback, which takes the mutex, while it stops)
// and before any reply (no lock across socket I/O). The results command takes the ring under
// RingBusy, the ring's own lock. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "commands/command_table.h"
#include "engine/engine_state.h"
#include "engine/fixed_list_measurement.h"
#include "hardware/acquisition_driver.h"
#include "hardware/front_end_tuning.h"
#include "hardware/nco_sampling.h"
#include "hardware/preselector.h"
#include "hardware/receiver_tuning.h"
#include "hardware/record_control.h"
#include "hardware/tracking_generator.h"
#include "platform/console.h"

namespace zum::commands {

// Result bytes one results reply carries at most: the reply buffer's 255 980 payload bytes
// less the 12-byte head.
inline constexpr size_t kMaxResultBytes = 255968;

// The parts of the receiver the group drives. Every reference must outlive the group.
struct MeasurementParts {
    engine::EngineState& engine;
    hardware::ReceiverTuning& tuning;
    hardware::Preselector& preselector;
    hardware::TrackingGenerator& tracking;
    hardware::RecordControl& record;
    hardware::NcoSampling& nco;
    hardware::FrontEndTuning& front_end;
    hardware::AcquisitionDriver& driver;
    std::vector<uint64_t>& sweep_freq_table;  // pSweepFreqTable, replaced under EngineMutex
    int32_t& dsp_lib_error_state;             // DspLibErrorState
};

class MeasurementCommands {
  public:
    // `engine_mutex` is EngineMutex.
    MeasurementCommands(MeasurementParts parts, std::mutex& engine_mutex,
                        platform::Console& console)
        : p_(parts), engine_mutex_(engine_mutex), console_(console) {}

    void Register(CommandTable& table);

    // The fixed list whose lists a mode-6 sweep table clears; null: none (set before the
    // main loop runs).
    void SetFixedList(engine::FixedListMeasurement* fixed_list) { fixed_list_ = fixed_list; }

    // The handlers (public for tests).
    void SetSweepTable(CommandRequest& request);    // 6: tag echo
    void StartManualMode(CommandRequest& request);  // 7: zero byte first
    void StopManualMode(CommandRequest& request);   // 8: zero byte first
    void ReadResults(CommandRequest& request);      // 9: status, n, counter, n bytes
    void SweepStop(CommandRequest& request);        // 10: zero byte after the texts
    void SweepStart(CommandRequest& request);       // 11: zero byte first

    // The shared procedures. StartAcquisition starts the hardware when it is stopped (a
    // start while running marks DspLibErrorState with 8), prints the error word, runs
    // `tune` and clears FifoFullCnt. StopAcquisition stops the hardware when it runs and
    // discards the unread results. Both take EngineMutex themselves.
    void StartAcquisition(const std::function<void()>& tune);
    void StopAcquisition();

  private:
    MeasurementParts p_;
    std::mutex& engine_mutex_;  // EngineMutex: guards the engine state and the tuning
    platform::Console& console_;
    engine::FixedListMeasurement* fixed_list_ = nullptr;
    // Logged only.
    uint8_t FilterType = 0;
    uint8_t RfInput = 0;
    uint8_t RfOutput = 0;
};

}  // namespace zum::commands
