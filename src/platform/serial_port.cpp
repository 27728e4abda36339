// POSIX serial port: termios for the line, poll for the time-outs.
//
// The descriptor is non-blocking; every wait is a poll bounded by the time left of the
// call's time-outs, so no read or write lasts longer than the port's time-outs allow. "For
// this opener alone" is an exclusive advisory lock on the device (which binds every opener
// that asks for it, the super-user included) plus the terminal's exclusive mode (which keeps
// other programs from opening it at all).
#include "platform/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/fd_io.h"
#include "platform/serial_deadline.h"
#include "platform/terminal_settings.h"

namespace zum::platform {
namespace {

class TermiosSerialPort final : public SerialPort {
  public:
    ~TermiosSerialPort() override { Close(); }

    SerialOpenResult Open(const std::string& device_path) override {
        Close();
        // An existing device only (no O_CREAT); O_NOCTTY: the port never becomes the
        // process's controlling terminal, so no hang-up or job-control signal reaches it.
        const int fd = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            return {error == ENOENT || error == ENOTDIR ? SerialOpenOutcome::kNotFound
                                                        : SerialOpenOutcome::kFailed,
                    error};
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            close(fd);
            return {SerialOpenOutcome::kFailed, error};
        }
        // Both fail harmlessly on a device that is not a terminal; reading the line settings
        // reports that.
        (void)ioctl(fd, TIOCEXCL);
        (void)tcflush(fd, TCIFLUSH);
        fd_ = fd;
        timeouts_ = {};
        return {SerialOpenOutcome::kOpened, 0};
    }

    bool IsOpen() const override { return fd_ >= 0; }

    int ReadLineSettings(SerialLineSettings& settings) override {
        if (fd_ < 0) return EBADF;
        return ReadTerminalLineSettings(fd_, settings);
    }

    int WriteLineSettings(const SerialLineSettings& settings) override {
        if (fd_ < 0) return EBADF;
        return ApplyTerminalLineSettings(fd_, settings);
    }

    int SetTimeouts(const SerialTimeouts& timeouts) override {
        if (fd_ < 0) return EBADF;
        // The time-outs are kept here and realised with poll; the terminal itself is told to
        // return at once (VMIN 0, VTIME 0), so a read never waits inside the driver.
        termios state;
        if (tcgetattr(fd_, &state) != 0) return errno;
        state.c_cc[VMIN] = 0;
        state.c_cc[VTIME] = 0;
        if (tcsetattr(fd_, TCSANOW, &state) != 0) return errno;
        timeouts_ = timeouts;
        return 0;
    }

    SerialIoResult Write(std::span<const uint8_t> bytes) override {
        if (fd_ < 0) return {SerialIoOutcome::kFailed, 0, EBADF};
        const SerialDeadline deadline(timeouts_.write_total_per_byte_ms,
                                      timeouts_.write_total_constant_ms, bytes.size());
        return WriteAllWithin(fd_, bytes, [&deadline] { return deadline.RemainingMs(); });
    }

    SerialIoResult Read(std::span<uint8_t> destination) override {
        if (fd_ < 0) return {SerialIoOutcome::kFailed, 0, EBADF};
        if (destination.empty()) return {SerialIoOutcome::kDone, 0, 0};
        const SerialDeadline deadline(timeouts_.read_total_per_byte_ms,
                                      timeouts_.read_total_constant_ms, destination.size());
        const int interval_ms =
            static_cast<int>(std::min<uint32_t>(timeouts_.read_interval_ms, INT_MAX));
        size_t got = 0;
        for (;;) {
            int wait_ms = deadline.RemainingMs();
            if (wait_ms == 0) return {SerialIoOutcome::kTimedOut, got, 0};
            // The interval time-out runs from the last byte received, once one has come.
            bool interval_bounded = false;
            if (got > 0 && interval_ms > 0 && (wait_ms < 0 || interval_ms < wait_ms)) {
                wait_ms = interval_ms;
                interval_bounded = true;
            }
            short revents = 0;
            const int ready = PollFor(fd_, POLLIN, wait_ms, revents);
            if (ready < 0) return {SerialIoOutcome::kFailed, got, errno};
            if (ready == 0) {
                if (interval_bounded) return {SerialIoOutcome::kTimedOut, got, 0};
                continue;  // the deadline check above ends the call
            }
            if ((revents & POLLIN) == 0) {
                // Hung up or in error with nothing left to read: the device has gone.
                return {SerialIoOutcome::kFailed, got, (revents & POLLNVAL) != 0 ? EBADF : EIO};
            }
            const ssize_t n = read(fd_, destination.data() + got, destination.size() - got);
            if (n > 0) {
                got += static_cast<size_t>(n);
                if (got == destination.size()) return {SerialIoOutcome::kDone, got, 0};
                continue;
            }
            if (n == 0) return {SerialIoOutcome::kFailed, got, EIO};  // end of file: hung up
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return {SerialIoOutcome::kFailed, got, errno};
        }
    }

    void Close() override {
        if (fd_ < 0) return;
        (void)ioctl(fd_, TIOCNXCL);  // the terminal may outlive this opener (a pseudo-terminal)
        close(fd_);                  // releases the lock too
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    SerialTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<SerialPort> MakeSerialPort() {
    return std::make_unique<TermiosSerialPort>();
}

}  // namespace zum::platform
