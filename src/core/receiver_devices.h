// The receiver's devices, each chosen by its own setting.
//
// What it owns: the signal scene (the simulated receiver's antenna), the USB front end
// (hardware.frontend), the digitiser (hardware.acquisition), the far ends of the serial
// ports (serial.COMn) and the system service behind the pipe (pipe.path). A "sim" setting
// gives the simulated device, anything else the real one, so the simulated digitiser can run
// against a real front end or the reverse. Built once at start-up, before the first driver
// call, in the order the devices depend on each other (scene, front end, digitiser, serial
// far ends, pipe); destroyed with the server. The choices are made here in core
// (device_selection.h, port_endpoints.h): the simulated receiver knows nothing of the real
// devices. Main thread.
#pragma once

#include <memory>
#include <string>

#include "core/device_selection.h"
#include "core/port_endpoints.h"
#include "core/settings.h"
#include "hardware/acquisition_driver.h"
#include "hardware/aux_serial_port.h"
#include "hardware/ftdi_device.h"
#include "platform/console.h"
#include "sim/scene.h"
#include "sim/sim_digitiser.h"
#include "sim/sim_front_end.h"

namespace zum::core {

class ReceiverDevices {
public:
    // `acquisition_override`, when set, replaces the digitiser the settings choose (tests).
    ReceiverDevices(const ServerSettings& settings, platform::Console& console,
                    std::unique_ptr<hardware::AcquisitionDriver> acquisition_override = {});
    ~ReceiverDevices();
    ReceiverDevices(const ReceiverDevices&) = delete;
    ReceiverDevices& operator=(const ReceiverDevices&) = delete;

    hardware::AcquisitionDriver& Acquisition() { return *acquisition_.driver; }
    hardware::FtdiDevice& FrontEnd() { return *front_end_.device; }
    // Where each "\\.\COMn" name leads.
    const hardware::SerialPortNames& SerialNames() const { return serial_->names(); }
    // The socket path the system-parameter pipe opens.
    const std::string& PipePath() const { return pipe_->path(); }

    // The simulated devices, when the settings chose them (else null).
    sim::Scene& Scene() { return *scene_; }
    sim::SimDigitiser* SimulatedDigitiser() { return acquisition_.simulated; }
    sim::SimFrontEnd* SimulatedFrontEnd() { return front_end_.simulated; }
    sim::SimAuxController* SimulatedAuxController() { return serial_->aux_controller(); }
    sim::SimSystemService* SimulatedSystemService() { return pipe_->system_service(); }
    sim::SimGpibGenerator* SimulatedGpibGenerator(int com_port) {
        return serial_->gpib_generator(com_port);
    }

private:
    std::unique_ptr<sim::Scene> scene_;
    SelectedFrontEnd front_end_;
    SelectedAcquisition acquisition_;
    std::unique_ptr<SerialEndpoints> serial_;
    std::unique_ptr<PipeEndpoint> pipe_;
};

}  // namespace zum::core
