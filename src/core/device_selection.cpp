#include "core/device_selection.h"

#include <utility>

#include "hardware/acquisition_library.h"
#include "hardware/ftdi_library.h"

namespace zum::core {

SelectedFrontEnd SelectFrontEnd(const std::string& setting, platform::Console& console) {
    if (setting == kSimulatedDevice) {
        auto simulated = std::make_unique<sim::SimFrontEnd>();
        sim::SimFrontEnd* raw = simulated.get();
        return {std::move(simulated), raw};
    }
    return {hardware::LoadFtdiLibrary(setting, console), nullptr};
}

SelectedAcquisition SelectAcquisitionDriver(const std::string& setting,
                                            const sim::SimDigitiserOptions& options,
                                            const sim::Scene* scene,
                                            const sim::FrontEndStateSource* front_end,
                                            platform::Console& console) {
    if (setting == kSimulatedDevice) {
        auto simulated = std::make_unique<sim::SimDigitiser>(sim::SimDigitiserIdentity{}, options,
                                                             scene, front_end);
        sim::SimDigitiser* raw = simulated.get();
        return {std::move(simulated), raw};
    }
    return {hardware::LoadAcquisitionLibrary(setting, console), nullptr};
}

}  // namespace zum::core
