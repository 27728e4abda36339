// The two outputs of the tracking generator's state besides the digitiser box: the tracking
// byte for the auxiliary controller (frame type 3 on COM1) and the outside signal generator
// that serves above 30 MHz.
//
// Small interfaces of the receiver record's own, so that the record, the tracking-generator
// update and their tests do not depend on how the serial port or the GPIB adapter are
// reached. The auxiliary serial port implements AuxTrackingSink (its SendTrackingByte sends
// the frame under the port's own lock); the generator over GPIB implements
// OutsideGeneratorLink. Both are called by the thread that holds EngineMutex.
#pragma once

#include <cstdint>

namespace zum::hardware {

class AuxTrackingSink {
  public:
    virtual ~AuxTrackingSink() = default;
    // Sends frame type 3 carrying `tracking_byte` (10 or 2). Failures are reported by the
    // port itself ("WriteSerialPort error\n"); false then. Never retried.
    virtual bool SendTrackingByte(uint8_t tracking_byte) = 0;
};

class OutsideGeneratorLink {
  public:
    virtual ~OutsideGeneratorLink() = default;
    // Sets the outside generator to `freq_hz` at its calibration level (GenSetFrequencyLevel).
    // Does nothing while the generator's port is closed (outside a calibration sweep).
    virtual void GenSetFrequencyLevel(uint64_t freq_hz) = 0;
    // Every tuning (PrepareTuning) with the generator frequency and the receive frequency:
    // output off, then, when the receive frequency lies on the conversion path (30 MHz and
    // up, where the outside generator is the tracking signal), `freq_hz` at the calibration
    // level and output on (GenSetOutput). Does nothing while the generator's port is closed,
    // which makes the call harmless outside a calibration sweep.
    virtual void GenSetOutput(uint64_t freq_hz, uint64_t receive_freq_hz) = 0;
};

}  // namespace zum::hardware
