// The far ends of the serial ports and of the local pipe, as the settings choose them.
//
// Start-up (core) builds these from serial.COMn and pipe.path, each device on its own:
//   serial.COMn = "sim"   a simulated device on a pseudo-terminal: the auxiliary controller on
//                         COM1, the GPIB adapter with its signal generator on any other port
//   serial.COMn = path    the real device at that path (e.g. "/dev/ttyUSB0")
//   serial.COMn = ""      no device: opening the port reports it as not found
//   pipe.path = "sim"     the simulated system service, on a socket in a private directory
//   pipe.path = path      the real system service's socket
// The serial port layer then opens "\\.\COMn" through names(), and the pipe client opens
// path(); the code that talks to the devices is the same either way. The simulated devices
// run until these objects are destroyed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "core/device_selection.h"
#include "hardware/aux_serial_port.h"
#include "platform/console.h"
#include "sim/outside_generator_control.h"
#include "sim/sim_aux_controller.h"
#include "sim/sim_gpib_generator.h"
#include "sim/sim_system_service.h"

namespace zum::core {

class SerialEndpoints final : public sim::OutsideInputs {
  public:
    // `serial_settings`: COM port number -> "sim", a device path or empty. `scene` receives
    // the simulated generators' output (may be null). A simulated device that cannot be
    // started is reported on `console` and its port left without a device.
    SerialEndpoints(const std::map<int, std::string>& serial_settings,
                    sim::OutsideGeneratorControl* scene, platform::Console& console);

    // Where each "\\.\COMn" name leads.
    const hardware::SerialPortNames& names() const { return names_; }
    // The simulated auxiliary controller, when COM1 is "sim" (else null).
    sim::SimAuxController* aux_controller() const { return aux_controller_.get(); }
    // The simulated GPIB adapter on `com_port`, when that port is "sim" (else null).
    sim::SimGpibGenerator* gpib_generator(int com_port) const;
    // Every simulated GPIB adapter has handled what was written to it so far.
    void SettleOutsideInputs() override;

  private:
    hardware::SerialPortNames names_;
    std::unique_ptr<sim::SimAuxController> aux_controller_;
    std::map<int, std::unique_ptr<sim::SimGpibGenerator>> gpib_generators_;
};

class PipeEndpoint {
  public:
    // `pipe_setting`: "sim" or the service's socket path. A simulated service that cannot be
    // started is reported on `console`; path() is then empty and every open of the pipe
    // fails as for a missing service.
    PipeEndpoint(const std::string& pipe_setting, platform::Console& console);

    // The socket path the pipe client opens.
    const std::string& path() const { return path_; }
    // The simulated system service, when the setting is "sim" (else null).
    sim::SimSystemService* system_service() const { return system_service_.get(); }

  private:
    std::string path_;
    std::unique_ptr<sim::SimSystemService> system_service_;
};

}  // namespace zum::core
