#include "core/receiver_devices.h"

namespace zum::core {

ReceiverDevices::ReceiverDevices(const ServerSettings& settings, platform::Console& console,
                                 std::unique_ptr<hardware::AcquisitionDriver> acquisition_override)
    : scene_(sim::LoadScene(settings.sim.scene, console)),
      front_end_(SelectFrontEnd(settings.hardware.frontend, console)) {
    if (acquisition_override) {
        acquisition_.driver = std::move(acquisition_override);
    } else {
        sim::SimDigitiserOptions options;
        options.paced = settings.sim.paced;
        acquisition_ = SelectAcquisitionDriver(settings.hardware.acquisition, options, scene_.get(),
                                               front_end_.simulated, console);
    }
    serial_ = std::make_unique<SerialEndpoints>(settings.serial, scene_.get(), console);
    if (acquisition_.simulated != nullptr)
        acquisition_.simulated->AttachOutsideInputs(serial_.get());
    pipe_ = std::make_unique<PipeEndpoint>(settings.pipe_path, console);
}

ReceiverDevices::~ReceiverDevices() {
    // The serial devices go before the digitiser, which may still be streaming.
    if (acquisition_.simulated != nullptr) acquisition_.simulated->AttachOutsideInputs(nullptr);
}

}  // namespace zum::core
