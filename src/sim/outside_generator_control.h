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

}  // namespace zum::sim
