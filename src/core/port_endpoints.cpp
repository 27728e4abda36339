#include "core/port_endpoints.h"

#include <cstring>

namespace zum::core {

SerialEndpoints::SerialEndpoints(const std::map<int, std::string>& serial_settings,
                                 sim::OutsideGeneratorControl* scene, platform::Console& console) {
    for (const auto& [port, setting] : serial_settings) {
        if (setting != kSimulatedDevice) {
            names_.Assign(port, setting);
            continue;
        }
        int error = 0;
        std::string path;
        if (port == hardware::kAuxComPort) {
            auto controller = std::make_unique<sim::SimAuxController>();
            error = controller->Start();
            if (error == 0) {
                path = controller->PortPath();
                aux_controller_ = std::move(controller);
            }
        } else {
            auto generator = std::make_unique<sim::SimGpibGenerator>(scene);
            error = generator->Start();
            if (error == 0) {
                path = generator->PortPath();
                gpib_generators_[port] = std::move(generator);
            }
        }
        if (error != 0) {
            console.Printf("Simulated device on COM%d not started: %s\n", port,
                           std::strerror(error));
        }
        names_.Assign(port, path);
    }
}

void SerialEndpoints::SettleOutsideInputs() {
    for (const auto& [port, generator] : gpib_generators_) generator->DrainWritten();
}

sim::SimGpibGenerator* SerialEndpoints::gpib_generator(int com_port) const {
    const auto it = gpib_generators_.find(com_port);
    return it != gpib_generators_.end() ? it->second.get() : nullptr;
}

PipeEndpoint::PipeEndpoint(const std::string& pipe_setting, platform::Console& console) {
    if (pipe_setting != kSimulatedDevice) {
        path_ = pipe_setting;
        return;
    }
    auto service = std::make_unique<sim::SimSystemService>();
    const int error = service->StartInPrivateDirectory();
    if (error != 0) {
        console.Printf("Simulated system service not started: %s\n", std::strerror(error));
        return;
    }
    path_ = service->path();
    system_service_ = std::move(service);
}

}  // namespace zum::core
