#include "engine/hardware_status.h"

#include "common/byte_order.h"
#include "hardware/acquisition_queries.h"
#include "protocol/operating_modes.h"

namespace zum::engine {

HardwareStatusCheck::HardwareStatusCheck(EngineState& engine, hardware::AcquisitionDriver& driver,
                                         hardware::RecordControl& record,
                                         hardware::Preselector& preselector,
                                         platform::Console& console)
    : engine_(engine),
      driver_(driver),
      record_(record),
      preselector_(preselector),
      console_(console) {}

uint32_t HardwareStatusCheck::ReadHardwareStatus() {
    // The query buffer has room to spare: the driver is not told its size. Only an answer of
    // exactly 4 bytes is a status word; anything else counts as a clean status.
    const hardware::DriverAnswer answer = hardware::QueryDriver(driver_, hardware::kExtIoStatus);
    if (!answer.ok || answer.length != 4) return 0;
    return LoadLe32(answer.bytes.data());
}

StatusOutcome HardwareStatusCheck::CheckHardwareStatus(uint8_t operating_mode) {
    const uint32_t status = ReadHardwareStatus();

    if ((status & kStatusFifoFull) != 0) {
        engine_.FifoFullCnt.fetch_add(1, std::memory_order_relaxed);
        console_.Printf("FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\n");
        console_.Printf("Measure Recalculated\n");
        record_.ResyncAcquisition();
        engine_.Assembly().ResynchroniseAfterFifoFull(engine_.SettleSamples());
        engine_.ResetDetectorState();
        return StatusOutcome::kRestarted;
    }

    if ((status & kStatusOverRange) != 0 &&
        operating_mode != protocol::OperatingMode::kCalibrationSweep) {
        console_.Printf("OVER-RANGE DETECTED!!!!!!!!!!!!!!!!!!!\n");
        if (preselector_.IncreaseAttenuation()) {
            console_.Printf("Measure Recalculated with Attenuation Increased: %d\n",
                            preselector_.AppliedAttenuation());
            engine_.Assembly().RepeatMeasurement();
            return StatusOutcome::kRepeated;
        }
        // No step left. An attenuation outside the ladder -10, 0, 10, 20, 30 (the sweep
        // table accepts any value) has no next step either: it is treated like 30, and the
        // message shows the value in force.
        console_.Printf("MAX Attenuation Reached: %d\n", preselector_.AppliedAttenuation());
        engine_.Status().Set(kMaxAttenuation);
    }
    return StatusOutcome::kPassed;
}

}  // namespace zum::engine
