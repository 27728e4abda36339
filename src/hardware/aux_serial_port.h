// The serial-port layer of the receiver: IntiSerialPort, WriteSerialPort, ReadSerialPort,
// and the auxiliary controller's port with its frame buffer and write lock.
//
// Two devices sit on serial ports: the auxiliary controller on COM1 (115200 baud, opened once
// at start-up and never closed) and the GPIB adapter of the outside generator (9600 baud,
// opened for a calibration sweep). A port is named "\\.\COMn" as on the instrument PC;
// SerialPortNames says which device each name leads to (the serial.COMn settings: a device
// path, or the pseudo-terminal of a simulated device). The operations print the system's
// texts and carry on; no frame is retried. Callers: start-up and PollAuxSerial on the main
// thread, CommitRecord and the tracking-generator handler on the thread doing the tuning,
// the generator over GPIB.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "hardware/aux_frames.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/serial_port.h"

namespace zum::hardware {

inline constexpr int kAuxComPort = 1;
inline constexpr uint32_t kAuxBaudRate = 115200;
inline constexpr uint32_t kGeneratorBaudRate = 9600;

// The time-outs every port is opened with: a read waits at most 10 ms per byte asked for
// plus 50 ms, and 50 ms between two bytes; a write lasts at most 10 ms per byte plus 50 ms.
inline constexpr platform::SerialTimeouts kSerialPortTimeouts{50, 10, 50, 10, 50};

// Results of IntiSerialPort.
inline constexpr int kSerialPortNotFound = -1;
inline constexpr int kSerialPortOpenError = -2;
inline constexpr int kSerialPortGetStateError = -3;
inline constexpr int kSerialPortSetStateError = -4;
inline constexpr int kSerialPortTimeoutError = -5;

// Which device each "\\.\COMn" name leads to. Built at start-up, read-only afterwards.
class SerialPortNames {
  public:
    // COM port `number` is the device at `device_path` (an empty path: no such port).
    void Assign(int number, std::string device_path);
    // The device path of a name of the form "\\.\COMn", or empty when the name has another
    // form or port n leads nowhere.
    std::string DevicePath(std::string_view name) const;

  private:
    std::map<int, std::string> paths_;
};

// One port, invalid until IntiSerialPort opens it. Opening, writing and closing one handle
// must not overlap (the callers serialise them: a lock for COM1, the tuning for the GPIB
// port); a read may overlap a write.
class SerialPortHandle {
  public:
    bool Valid() const { return port_ != nullptr && port_->IsOpen(); }

  private:
    friend class SerialPortLayer;
    std::unique_ptr<platform::SerialPort> port_;
};

class SerialPortLayer {
  public:
    using PortFactory = std::function<std::unique_ptr<platform::SerialPort>()>;

    // `make_port` builds the port object each open uses; empty: the system's serial port.
    SerialPortLayer(const SerialPortNames& names, platform::Console& console,
                    PortFactory make_port = {});

    // Opens port `port_number` at `baud_rate`, 8N1, with kSerialPortTimeouts, into `handle`
    // (whatever it held is closed first). Returns 0, or:
    //   -1 "Serial Port not found!\n"                no such device
    //   -2 "IntiSerialPort Open error\n"             any other open failure (in use, ...)
    //   -3 "IntiSerialPort getting state error\n"    its line settings cannot be read
    //   -4 "IntiSerialPort setting state error\n"    8N1 at that rate cannot be set
    //   -5 "IntiSerialPort setting timeout error\n"  the time-outs cannot be set
    // After -3 to -5 the port is closed again and the handle stays invalid.
    int IntiSerialPort(SerialPortHandle& handle, int port_number, uint32_t baud_rate);
    // One write of the whole of `frame`. Anything short of every byte written within the
    // time-out (a port that is not open included) prints "WriteSerialPort error\n" and
    // returns false.
    bool WriteSerialPort(SerialPortHandle& handle, std::span<const uint8_t> frame);
    // One read of up to destination.size() bytes within the time-outs. Returns the bytes
    // read (0 when none came in time), or -1 after printing "ReadSerialPort error\n" when
    // the port is not open or the read failed.
    int32_t ReadSerialPort(SerialPortHandle& handle, std::span<uint8_t> destination);
    // Closes the port; the handle is invalid afterwards.
    void CloseSerialPort(SerialPortHandle& handle);

  private:
    const SerialPortNames& names_;
    platform::Console& console_;
    PortFactory make_port_;
};

// The auxiliary controller's port on COM1. Every frame is built in the one 64-byte frame
// buffer and written while AuxPortMutex is held, so frames from the main loop and from the
// tuning thread never mix. A port that failed to open stays invalid, and each frame sent to
// it prints "WriteSerialPort error\n".
class AuxSerialPort final : public AuxTrackingSink {
  public:
    explicit AuxSerialPort(SerialPortLayer& layer) : layer_(layer) {}

    // Opens COM1 at 115200 baud (start-up, main thread). Returns IntiSerialPort's result.
    int Open();
    bool IsOpen() const;

    // Frame type 3 carrying the tracking-generator byte. False when the write failed.
    bool SendTrackingByte(uint8_t tracking_byte) override;
    // Frame type 1 carrying the 14-byte network record.
    bool WriteNetworkRecordFrame(std::span<const uint8_t, kNetworkRecordBytes> record);
    // Frame type 4 carrying the commanding client's address.
    bool WriteClientAddressFrame(std::span<const uint8_t, kClientAddressBytes> address);
    // Frame type 5 carrying the system-values text (cut to kMaxSystemValuesBytes).
    bool WriteSystemValuesFrame(std::span<const uint8_t> text);

    // ReadSerialPort on COM1 (main thread): the bytes read, 0 when none came, -1 on failure.
    int32_t Read(std::span<uint8_t> destination);

  private:
    template <typename Build>
    bool WriteFrame(Build build);

    SerialPortLayer& layer_;
    std::mutex AuxPortMutex;  // guards frame_ and every write to handle_
    AuxFrameBuffer frame_{};
    SerialPortHandle handle_;
};

}  // namespace zum::hardware
