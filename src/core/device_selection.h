// The choice between a simulated and a real device, made at start-up from the settings.
//
// Each receiver device has its own setting: "sim" builds the simulated device (src/sim),
// anything else names the real one (the path of its library). The simulated receiver knows
// nothing of this choice nor of the real devices; ReceiverDevices makes it through these
// functions. Main thread, once, before the first driver call.
#pragma once

#include <memory>
#include <string>

#include "hardware/acquisition_driver.h"
#include "hardware/ftdi_device.h"
#include "platform/console.h"
#include "sim/front_end_state.h"
#include "sim/scene.h"
#include "sim/sim_digitiser.h"
#include "sim/sim_front_end.h"

namespace zum::core {

// The setting that puts a simulated device in place of a real one.
inline constexpr const char* kSimulatedDevice = "sim";

// The front end that hardware.frontend selects: "sim" builds a SimFrontEnd, anything else
// is the path of the D2XX library (LoadFtdiLibrary, which reports a library it cannot use
// on `console`).
struct SelectedFrontEnd {
    std::unique_ptr<hardware::FtdiDevice> device;  // never null
    // The device itself when simulated, else null: the simulated digitiser reads the decoded
    // state through it (FrontEndStateSource).
    sim::SimFrontEnd* simulated = nullptr;
};
SelectedFrontEnd SelectFrontEnd(const std::string& setting, platform::Console& console);

// The acquisition driver hardware.acquisition selects: "sim" builds a SimDigitiser on
// `scene` and `front_end` (either may be null) with `options` (sim.paced); anything else is
// the path of the acquisition library (hardware::LoadAcquisitionLibrary, which reports a
// library it cannot use on `console`).
struct SelectedAcquisition {
    std::unique_ptr<hardware::AcquisitionDriver> driver;  // never null
    sim::SimDigitiser* simulated = nullptr;  // the driver itself when simulated, else null
};
SelectedAcquisition SelectAcquisitionDriver(const std::string& setting,
                                            const sim::SimDigitiserOptions& options,
                                            const sim::Scene* scene,
                                            const sim::FrontEndStateSource* front_end,
                                            platform::Console& console);

}  // namespace zum::core
