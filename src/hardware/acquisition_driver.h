// The acquisition library: the digitiser as the server sees it.
//
// An interface shaped like the outside library's entry points. Implementations: the
// simulated digitiser (src/sim) and AcquisitionLibraryBinding, which loads a real library
// by path. The main thread calls every entry point except CloseHW, which the console-close
// event calls from its own thread; the sample callback runs on the driver's own thread.
// The open sequence and the driver queries the server makes are in acquisition_open.h and
// acquisition_queries.h.
#pragma once

#include <cstdint>

namespace zum::hardware {

// Receives the sample blocks once the acquisition is started.
class SampleBlockSink {
  public:
    virtual ~SampleBlockSink() = default;
    // Called on the driver's thread for every block: `samples` holds 12288 interleaved
    // float I/Q pairs (98 304 bytes), `markers` 12288 bytes, one per sample. `count` and
    // `offset` carry no meaning for the server; `status` is the driver's latest status.
    // Both buffers are valid only during the call.
    virtual void OnSampleBlock(int count, int status, int offset, const float* samples,
                               const uint8_t* markers) = 0;
};

inline constexpr int kSamplesPerBlock = 12288;
inline constexpr int kSampleFormatFloatIq = 7;  // interleaved 32-bit float I/Q

// Cmd_ExtIO codes the server uses.
enum ExtIoCode : int {
    kExtIoOpenError = 1,
    kExtIoStatus = 2,
    kExtIoSerialNumber = 4,
    kExtIoVersion = 6,
    kExtIoInfoText = 11,
    kExtIoBeforeOpen = 16,
    kExtIoSwapIq = 17,
    kExtIoPacket = 19,
    kExtIoSettlingStart = 25,
    kExtIoSampleRates = 28,
    kExtIoGain = 29,
};

class AcquisitionDriver {
  public:
    // Size of each of the two texts InitHW fills.
    static constexpr int kInitTextBytes = 16;

    virtual ~AcquisitionDriver() = default;
    // Fills two 16-byte texts (driver name, model) and the sample format; true on success.
    virtual bool InitHW(char* name, char* model, int* format) = 0;
    // Registers the block sink (null unregisters: blocks are then dropped). The sink must
    // outlive its registration.
    virtual void SetCallbackTesk(SampleBlockSink* sink) = 0;
    virtual bool OpenHW() = 0;
    // Starts streaming; returns the complex samples per block (12288) on success.
    virtual int StartHW(long frequency) = 0;
    // Stops streaming; when it returns no callback is running or will run.
    virtual void StopHW() = 0;
    // Closes the hardware. May be called from another thread while the main thread is
    // using the driver (the console-close event).
    virtual void CloseHW() = 0;
    // One driver command. `length` is in/out: bytes given, then bytes returned. The buffer
    // must be as large as the code's answer (the driver is not told its size). Nonzero on
    // success.
    virtual uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) = 0;
};

}  // namespace zum::hardware
