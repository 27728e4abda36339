// One overlapped read or write on a Windows handle, bounded by a wait. Internal to
// platform/; Windows only. Shared by the serial port, the simulated devices' pipe ends and
// the local pipe, whose handles are opened for overlapped I/O so that a read on one thread
// and a write on another never wait for each other.
#pragma once

#include <windows.h>

#include <cstdint>

namespace zum::platform {

class OverlappedTransfer {
  public:
    OverlappedTransfer();
    ~OverlappedTransfer();
    OverlappedTransfer(const OverlappedTransfer&) = delete;
    OverlappedTransfer& operator=(const OverlappedTransfer&) = delete;

    // Runs ReadFile (`read`) or WriteFile on `handle` and waits at most `wait_ms` (INFINITE:
    // no limit) for it; a transfer still pending then is cancelled, and what it moved before
    // is counted in `moved`. Returns 0, WAIT_TIMEOUT when the wait ended it, or the Win32
    // error of the transfer.
    DWORD Run(HANDLE handle, bool read, uint8_t* data, DWORD size, DWORD wait_ms, DWORD& moved);

  private:
    OVERLAPPED overlapped_{};
};

}  // namespace zum::platform
