#include "platform/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace zum::platform {

int PollFor(int fd, short events, int timeout_ms, short& revents) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        revents = entry.revents;
        return ready;
    }
}

SerialIoResult WriteAllWithin(int fd, std::span<const uint8_t> bytes,
                              const std::function<int()>& remaining_ms) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return {SerialIoOutcome::kFailed, sent, errno};
        }
        const int wait_ms = remaining_ms();  // negative: no limit (poll waits for ever)
        if (wait_ms == 0) return {SerialIoOutcome::kTimedOut, sent, 0};
        short revents = 0;
        const int ready = PollFor(fd, POLLOUT, wait_ms, revents);
        if (ready < 0) return {SerialIoOutcome::kFailed, sent, errno};
        if (ready == 0) return {SerialIoOutcome::kTimedOut, sent, 0};
        if ((revents & POLLOUT) == 0) return {SerialIoOutcome::kFailed, sent, EIO};
    }
    return {SerialIoOutcome::kDone, sent, 0};
}

}  // namespace zum::platform
