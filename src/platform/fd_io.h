// Waiting on and writing to a non-blocking file descriptor, shared by the serial port and
// the pseudo-terminal. Internal to platform/; POSIX only.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/serial_port.h"

namespace zum::platform {

// Polls `fd` for `events` at most `timeout_ms`, retrying after EINTR; `revents` receives
// what happened. The poll result (0 on time-out), or -1 with errno set.
int PollFor(int fd, short events, int timeout_ms, short& revents);

// Writes all of `bytes` to the non-blocking `fd`, waiting for it to become writable for what
// `remaining_ms` says is left (asked before each wait; 0: the time is up; negative: no
// limit). kDone with every byte, kTimedOut with those written when the time is up, kFailed
// with the error number otherwise.
SerialIoResult WriteAllWithin(int fd, std::span<const uint8_t> bytes,
                              const std::function<int()>& remaining_ms);

}  // namespace zum::platform
