// The simulated outside signal generator: the SCPI instrument behind the GPIB adapter.
//
// Pure state, no I/O: the simulated GPIB adapter (sim_gpib_generator) hands it every line
// addressed to it, and it keeps its output state, frequency and level as the instrument
// would. It knows the commands a calibration uses, in their short and long forms with the
// optional nodes left out or given:
//   OUTPut[:STATe] ON|OFF|1|0
//   [SOURce:]FREQuency[:CW|:FIXed] <value>[HZ|KHZ|MHZ|GHZ]      (default unit Hz)
//   [SOURce:]POWer[:LEVel][:IMMediate][:AMPLitude] <value>[DBM]  (dBm)
//   *RST (output off, 1 GHz, -100 dBm), *CLS (clears the error count)
// Several commands may share a line, separated by ';'. A query ("...?") changes nothing and
// is not answered (nothing reads the adapter back). Anything else, or a value that does not
// parse, counts as a command error and changes nothing. Not thread-safe: its owner locks.
#pragma once

#include <cstdint>
#include <string_view>

namespace zum::sim {

struct SimGeneratorOutput {
    bool on = false;
    double freq_hz = 1.0e9;
    double level_dbm = -100.0;
};

class SimScpiGenerator {
  public:
    // Runs one line (without its line end). True when the output state, frequency or level
    // was set by it (even to the value it had).
    bool Execute(std::string_view line);

    const SimGeneratorOutput& output() const { return output_; }
    // Commands that were not understood since the start or the last *CLS.
    uint32_t errors() const { return errors_; }

  private:
    // Runs one command of a line; true when it set the output.
    bool ExecuteCommand(std::string_view command);

    SimGeneratorOutput output_;
    uint32_t errors_ = 0;
};

}  // namespace zum::sim
