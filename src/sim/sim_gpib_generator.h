// The simulated GPIB adapter with the outside signal generator on its bus.
//
// Sits on a pseudo-terminal (the serial port layer opens PortPath() as the generator's COM
// port) and reads lines ended by CR, LF or both. Lines beginning with "++" are the
// adapter's own commands: "++addr N" selects the bus address the following lines go to,
// "++mode 1" makes the adapter the bus controller (0: a device, which passes nothing on),
// "++auto", "++loc" and the rest are taken and recorded. Every other line goes to the
// instrument at the selected address while the adapter is the controller; the generator
// answers to its own address only (19 unless configured), so a wrong address or mode leaves
// its output untouched, as on the bench. Each output change of the generator reaches the
// scene through OutsideGeneratorControl: on/off, frequency, and level in dBm + 107 = dBuV.
// Nothing is sent back. Every member is thread-safe; lines arrive on the device's thread or on
// the thread of a DrainWritten call, which is also the thread that calls the scene.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/outside_generator_control.h"
#include "sim/sim_scpi_generator.h"
#include "sim/sim_serial_device.h"

namespace zum::sim {

struct SimGpibConfig {
    int generator_address = 19;      // the generator's GPIB address
    int adapter_address = 0;         // the address the adapter starts with (no instrument there)
    bool adapter_controller = true;  // the adapter starts as the bus controller (++mode 1)
};

// One line the adapter received, and where it went.
struct SimGpibLine {
    enum class Route {
        kAdapter,       // a "++" command for the adapter itself
        kGenerator,     // passed to the generator
        kNoInstrument,  // passed to an address where no instrument listens
        kNotPassed,     // not passed on: the adapter was not the bus controller
    };
    std::string text;  // without its line end
    Route route = Route::kAdapter;
};

class SimGpibGenerator {
  public:
    // `scene` receives the generator's output changes; null: nobody (tests of the lines).
    explicit SimGpibGenerator(OutsideGeneratorControl* scene, SimGpibConfig config = {});
    SimGpibGenerator(const SimGpibGenerator&) = delete;
    SimGpibGenerator& operator=(const SimGpibGenerator&) = delete;

    // Creates the pseudo-terminal and starts listening. Returns 0 or the error number.
    int Start();
    const std::string& PortPath() const { return device_.PortPath(); }
    int PortLineSettings(platform::SerialLineSettings& settings) const {
        return device_.PortLineSettings(settings);
    }

    // Every line received so far, oldest first.
    std::vector<SimGpibLine> Lines() const;
    // Only their texts.
    std::vector<std::string> LineTexts() const;
    void ClearLines();
    // Waits until at least `count` lines have been received and handled (the scene told of
    // their effect), or the time-out passes.
    bool WaitForLines(size_t count, std::chrono::milliseconds timeout) const;

    // Handles every byte written to the adapter so far before it returns (see
    // SimSerialDevice::DrainWritten).
    void DrainWritten() { device_.DrainWritten(); }
    // Tests: the adapter takes its input this late on its own (a busy machine).
    void SetThreadDelayForTest(std::chrono::milliseconds delay) {
        device_.SetThreadDelayForTest(delay);
    }

    // The generator's output state now.
    SimGeneratorOutput Output() const;
    // Commands the generator did not understand.
    uint32_t GeneratorErrors() const;
    int AdapterAddress() const;
    bool AdapterIsController() const;

  private:
    void OnBytes(std::span<const uint8_t> bytes);
    // Handles one complete line; RecordMutex held. True when the generator's output was set.
    bool HandleLine(const std::string& line);

    OutsideGeneratorControl* const scene_;
    const SimGpibConfig config_;
    mutable std::mutex RecordMutex;  // guards everything below
    mutable std::condition_variable received_;
    std::string pending_;  // the line being received
    bool pending_overflow_ = false;
    std::vector<SimGpibLine> lines_;
    SimScpiGenerator generator_;
    int adapter_address_;
    bool adapter_controller_;
    SimSerialDevice device_;  // last: its thread stops before the rest goes
};

}  // namespace zum::sim
