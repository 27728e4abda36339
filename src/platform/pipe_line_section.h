// The line of a simulated serial device's pipe. Internal to platform/; Windows only.
//
// A named pipe carries bytes but has no line settings, yet the simulated device wants to see
// how the port code set its line up (the rate the auxiliary controller or the GPIB adapter
// runs at). The device's end creates a small named section beside its pipe
// ("Local\zum7700-line-<pipe name>"); the Windows serial port, when the device it opened is
// such a pipe, keeps its line settings in that section instead of in itself, so both ends
// see the same line, in one process or in two.
#pragma once

#include <cstdint>
#include <string>

#include "platform/serial_port.h"

namespace zum::platform {

class PipeLineSection {
  public:
    PipeLineSection() = default;
    ~PipeLineSection();
    PipeLineSection(const PipeLineSection&) = delete;
    PipeLineSection& operator=(const PipeLineSection&) = delete;

    // Creates the section of the pipe at `pipe_path` with `initial` settings (the device's
    // end). Returns 0 or the error number.
    int Create(const std::string& pipe_path, const SerialLineSettings& initial);
    // Opens the section of the pipe at `pipe_path`, if its device made one (the port's end).
    bool Open(const std::string& pipe_path);
    bool IsOpen() const { return view_ != nullptr; }
    void Close();

    SerialLineSettings Read() const;
    void Write(const SerialLineSettings& settings);

  private:
    void* mapping_ = nullptr;
    void* view_ = nullptr;
};

}  // namespace zum::platform
