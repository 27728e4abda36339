// The hardware status check that opens every measurement's completion: FIFO-full recovery
// and the over-range attenuation steps.
//
// The digitiser latches FIFO-full (samples lost because the PC fell behind) and over-range
// (the ADC clipped) until the status word is read with Cmd_ExtIO code 2. When a measurement
// has all its frames, the block callback runs CheckHardwareStatus before the mode's
// completion step:
//   FIFO-full (bit 0, whatever bit 1 says), any mode: FifoFullCnt + 1, "FIFO FULL
//     DETECTED!!!!!!!!!!!!!!!!!!!\n" and "Measure Recalculated\n", ResyncAcquisition (the
//     arming countdown is not reloaded), a fresh sync and settling, FramesCollected 0 and
//     the detector state reset; the measurement is discarded.
//   over-range (bit 1 alone), modes 3, 4 and 6 (the calibration sweep ignores it):
//     "OVER-RANGE DETECTED!!!!!!!!!!!!!!!!!!!\n" and IncreaseAttenuation. A step prints
//     "Measure Recalculated with Attenuation Increased: %d\n" with the new attenuation and
//     discards the measurement (the step's commit restarted it); no step left prints "MAX
//     Attenuation Reached: %d\n", sets MaxAttenuation and passes the measurement on.
//   neither, or a failed status call, or one that returns other than 4 bytes: passed on.
//
// Runs on the acquisition thread under EngineMutex, inside the block callback; the 100 ms
// pause of the resynchronisation holds the mutex.
#pragma once

#include <cstdint>

#include "engine/engine_state.h"
#include "hardware/acquisition_driver.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "platform/console.h"

namespace zum::engine {

enum class StatusOutcome {
    kRestarted,  // FIFO-full: discarded, measured again after a resynchronisation
    kRepeated,   // over-range: discarded, measured again with 10 dB more attenuation
    kPassed,     // on to the mode's completion step
};

// Hardware status word bits (code 2).
inline constexpr uint32_t kStatusFifoFull = 1u << 0;
inline constexpr uint32_t kStatusOverRange = 1u << 1;

class HardwareStatusCheck {
  public:
    // Every reference must outlive the check.
    HardwareStatusCheck(EngineState& engine, hardware::AcquisitionDriver& driver,
                        hardware::RecordControl& record, hardware::Preselector& preselector,
                        platform::Console& console);

    // Reads the status word and acts on it as above for a measurement in `operating_mode`.
    StatusOutcome CheckHardwareStatus(uint8_t operating_mode);

    // The status word as code 2 returns it: its 32-bit value when the call succeeds with a
    // length of 4, else 0.
    uint32_t ReadHardwareStatus();

  private:
    EngineState& engine_;
    hardware::AcquisitionDriver& driver_;
    hardware::RecordControl& record_;
    hardware::Preselector& preselector_;
    platform::Console& console_;
};

}  // namespace zum::engine
