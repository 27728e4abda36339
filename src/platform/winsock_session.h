// Winsock for the sockets that do not come from the server's start-up (the client side,
// the tests' listeners). Internal to platform/; Windows only.
//
// The server starts the socket library itself at start-up (StartSocketLibrary), where a
// failure is reported as the instrument PC reports it. Every other user of a socket gets the
// library started once for the process, on first use, and never cleaned up: the process's
// end releases it.
#pragma once

namespace zum::platform {

// Starts Winsock 2.2 once for the process. Returns 0 or Winsock's error code.
int EnsureWinsock();

}  // namespace zum::platform
