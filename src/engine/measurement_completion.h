// The completion steps of the measuring modes: what happens to a measurement that has all its
// frames and passed the hardware status check.
//
// The block callback calls one of these on the acquisition thread, under EngineMutex, from
// inside the frame assembly: the sweep (modes 3 and 4), the calibration sweep (mode 5) and
// the fixed list (mode 6) each have the detectors finish the measurement, append their
// record to the result ring and move on to their next entry. A step may retune, and so
// reconfigure the engine: the block callback carries the block's tail with the
// configuration in force afterwards. After every step the block callback marks the
// measurement completed (FrameAssembly::Completed), as each step ends anyway.
//
// The defaults do nothing: until a mode's step exists, its measurements are taken and
// dropped.
#pragma once

namespace zum::engine {

class MeasurementCompletion {
  public:
    virtual ~MeasurementCompletion() = default;
    // Modes 3 and 4.
    virtual void CompleteSweepMeasurement() {}
    // Mode 5.
    virtual void CompleteCalMeasurement() {}
    // Mode 6.
    virtual void CompleteFixedListMeasurement() {}
};

}  // namespace zum::engine
