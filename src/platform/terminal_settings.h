// Line settings of a terminal device, shared by the serial port and the pseudo-terminal.
//
// Internal to platform/: serial_port.cpp sets a port up with these, pseudo_terminal.cpp
// creates its pair with them and reads back what the port code set. POSIX only.
#pragma once

#include "platform/serial_port.h"

namespace zum::platform {

// Reads the line settings of the terminal open as `fd`. Returns 0 or the error number
// (ENOTTY for a device that is not a terminal).
int ReadTerminalLineSettings(int fd, SerialLineSettings& settings);

// Sets `settings` on the terminal open as `fd`, with every other setting as it is except
// that the line becomes a plain byte stream: no line editing, echo, signals, software flow
// control or character translation in either direction (a CR, LF, XON or XOFF byte inside
// a binary frame must arrive as sent). Hardware flow control stays as it was. The result is
// read back: a rate or size the device did not take fails with EINVAL.
int ApplyTerminalLineSettings(int fd, const SerialLineSettings& settings);

// True when the terminal open as `fd` passes bytes unchanged in both directions.
bool TerminalIsPlainByteStream(int fd);

}  // namespace zum::platform
