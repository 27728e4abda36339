// The outside signal generator's tone in the signal scene.
//
// The simulated GPIB adapter's signal generator (sim_gpib_generator) calls this whenever a
// command changes its output; the scene implements it and adds the tone at the antenna input
// while it is on. Calls come from the GPIB adapter's own thread while the digitiser's thread
// reads the scene, so an implementation must be thread-safe.
#pragma once

namespace zum::sim {

class OutsideGeneratorControl {
  public:
    virtual ~OutsideGeneratorControl() = default;
    // The generator's output: on or off, its frequency in Hz and its level in dBuV at the
    // antenna input (the generator's dBm + 107, a 50 ohm system). The frequency and level are
    // the generator's settings also while the output is off.
    virtual void SetOutsideGenerator(bool on, double freq_hz, double level_dbuv) = 0;
};

// The simulated devices outside the digitiser box whose commands change what the antenna
// sees (the GPIB adapter's generator). Unpaced, time is the stream's alone: the digitiser
// calls SettleOutsideInputs before each block begins, and it returns once every command
// written to those devices so far has taken effect, so that the block carries it.
class OutsideInputs {
  public:
    virtual ~OutsideInputs() = default;
    virtual void SettleOutsideInputs() = 0;
};

}  // namespace zum::sim
