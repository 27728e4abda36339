// Serial ports: the auxiliary controller's port and the GPIB adapter's port.
//
// The hardware's port layer (hardware/aux_serial_port) opens a port by its device path, reads
// and sets its line settings and time-outs, and then reads and writes whole frames; every call
// returns an outcome and the system's error number, never prints. The time-outs follow the
// instrument PC's serial ports: a read ends when its buffer is full, when the gap between two
// bytes exceeds the interval time-out, or when its total time-out (a time per byte times the
// bytes asked for, plus a constant) has passed; a write likewise has a total time-out. The
// POSIX implementation (termios, poll) is in serial_port.cpp; a Windows one goes beside it
// with this same header, which is why no operating-system type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace zum::platform {

enum class SerialParity { kNone, kOdd, kEven };

// The line settings of a port.
struct SerialLineSettings {
    uint32_t baud_rate = 9600;
    uint8_t data_bits = 8;  // 5 to 8
    SerialParity parity = SerialParity::kNone;
    uint8_t stop_bits = 1;  // 1 or 2
};

// Read and write time-outs in milliseconds; 0 turns a term off. With every read term 0 a
// read waits until its buffer is full; with both write terms 0 a write waits until it is
// done.
struct SerialTimeouts {
    uint32_t read_interval_ms = 0;         // longest gap between two bytes of one read
    uint32_t read_total_per_byte_ms = 0;   // per byte asked for ...
    uint32_t read_total_constant_ms = 0;   // ... plus this: the longest a read lasts
    uint32_t write_total_per_byte_ms = 0;  // per byte written ...
    uint32_t write_total_constant_ms = 0;  // ... plus this: the longest a write lasts
};

enum class SerialOpenOutcome {
    kOpened,
    kNotFound,  // no device at that path
    kFailed,    // any other failure (in use by another opener, no permission, ...): see error
};
struct SerialOpenResult {
    SerialOpenOutcome outcome = SerialOpenOutcome::kFailed;
    int error = 0;  // the system's error number when not opened
};

enum class SerialIoOutcome {
    kDone,      // every byte was read or written
    kTimedOut,  // a time-out ended the call first; `bytes` were transferred (maybe 0)
    kFailed,    // the port is not open, has gone away or reported an error: see error
};
struct SerialIoResult {
    SerialIoOutcome outcome = SerialIoOutcome::kFailed;
    size_t bytes = 0;
    int error = 0;
};

// One serial port. Open, line settings, time-outs and Close belong to one thread at a time;
// once the port is set up, one thread may read while another writes (the auxiliary
// controller's poll reads while a tuning writes a frame).
class SerialPort {
  public:
    virtual ~SerialPort() = default;

    // Opens the existing device at `device_path` for reading and writing, for this opener
    // alone: a second opener of the same device is refused until this one closes it. Bytes
    // that arrived before the port was opened are discarded. Closes what was open before.
    virtual SerialOpenResult Open(const std::string& device_path) = 0;
    virtual bool IsOpen() const = 0;
    // Reads the port's current line settings. Returns 0 or the error number (a device that is
    // not a serial port fails here).
    virtual int ReadLineSettings(SerialLineSettings& settings) = 0;
    // Sets the line settings: the values given, and a plain byte stream (no line editing,
    // echo or character translation, which a binary frame cannot pass through). Returns 0 or
    // the error number (a rate the port cannot run at fails here).
    virtual int WriteLineSettings(const SerialLineSettings& settings) = 0;
    // Sets the time-outs of later reads and writes. Returns 0 or the error number.
    virtual int SetTimeouts(const SerialTimeouts& timeouts) = 0;
    // Writes `bytes` within the write time-out.
    virtual SerialIoResult Write(std::span<const uint8_t> bytes) = 0;
    // Reads up to `destination.size()` bytes within the read time-outs.
    virtual SerialIoResult Read(std::span<uint8_t> destination) = 0;
    // Closes the port (nothing happens when none is open).
    virtual void Close() = 0;
};

// The system's serial port (termios on POSIX), not yet open.
std::unique_ptr<SerialPort> MakeSerialPort();

}  // namespace zum::platform
