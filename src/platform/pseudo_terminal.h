// A pseudo-terminal pair on which a simulated serial device sits.
//
// The port code opens the terminal at PortPath() exactly as it opens a real serial port;
// the simulated device (sim/sim_serial_device) reads what the port writes and writes what the
// port reads at the far end. The pair is created as a plain byte stream (raw, 8N1), so the
// bytes pass unchanged whether or not the port code sets the line up. The far end keeps the
// terminal open itself, so a port that is opened and closed again (the GPIB adapter's port
// at each calibration) finds the device where it was. POSIX: openpty. Windows: a named pipe
// of one instance ("\\.\pipe\zum7700-serial-<process>-<n>"), which the Windows serial port
// opens like a COM port, with its line settings in a named section beside it that both ends
// see (pipe_line_section.h); a port that closes and opens again is served anew on the same
// name (pseudo_terminal_windows.cpp).
//
// Threads: ReadFarEnd and WriteFarEnd may run on two threads at once; Open, HangUp and Close
// must not overlap any other call.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/serial_port.h"

namespace zum::platform {

class PseudoTerminal {
  public:
    PseudoTerminal() = default;
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Creates the pair. `plain_byte_stream` false leaves the terminal in the system's default
    // line mode (editing, echo, translations), for tests of the port code's own line set-up.
    // Returns 0 or the error number.
    int Open(bool plain_byte_stream = true);
    bool IsOpen() const { return far_fd_ >= 0; }
    // The device path the port code opens ("/dev/pts/N").
    const std::string& PortPath() const { return port_path_; }

    // Reads what the port has written: waits at most `timeout_ms` for the first byte, then
    // takes what is there (up to destination.size()). kDone with bytes > 0, kTimedOut with 0,
    // or kFailed.
    SerialIoResult ReadFarEnd(std::span<uint8_t> destination, uint32_t timeout_ms);
    // Waits at most `timeout_ms` until the port has written something for the far end to read
    // (or the terminal has gone), and reads nothing. kDone, kTimedOut or kFailed.
    SerialIoResult WaitFarEndReadable(uint32_t timeout_ms);
    // Writes `bytes` for the port to read, waiting at most `timeout_ms` in all while the
    // terminal's buffer is full.
    SerialIoResult WriteFarEnd(std::span<const uint8_t> bytes, uint32_t timeout_ms);

    // The line settings as the port code left them. Returns 0 or the error number.
    int ReadPortLineSettings(SerialLineSettings& settings) const;
    // True when the terminal passes bytes unchanged (no editing, echo or translation).
    bool PortIsPlainByteStream() const;

    // Closes the far end: to the port its device has gone (reads and writes fail).
    void HangUp();
    // Closes both ends.
    void Close();

  private:
    int far_fd_ = -1;   // the end the simulated device uses (Windows: 0 while open)
    int port_fd_ = -1;  // kept open so the terminal outlives the port's opens and closes
    std::string port_path_;
#if defined(_WIN32)
    struct PipeEnd;
    std::shared_ptr<PipeEnd> pipe_;  // shared_ptr: its type stays incomplete here
#endif
};

}  // namespace zum::platform
