#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

#include "platform/fd_io.h"
#include "platform/terminal_settings.h"

namespace zum::platform {
namespace {

int SetDescriptorFlags(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return errno;
    return 0;
}

int ClampMs(uint32_t ms) {
    return static_cast<int>(std::min<uint32_t>(ms, INT_MAX));
}

}  // namespace

PseudoTerminal::~PseudoTerminal() {
    Close();
}

int PseudoTerminal::Open(bool plain_byte_stream) {
    Close();
    int far_fd = -1;
    int port_fd = -1;
    char name[128] = {};
    if (openpty(&far_fd, &port_fd, name, nullptr, nullptr) != 0) return errno;
    int error = SetDescriptorFlags(far_fd);
    if (error == 0) error = SetDescriptorFlags(port_fd);
    if (error == 0 && plain_byte_stream) {
        error = ApplyTerminalLineSettings(port_fd, SerialLineSettings{});
    }
    if (error != 0) {
        close(far_fd);
        close(port_fd);
        return error;
    }
    far_fd_ = far_fd;
    port_fd_ = port_fd;
    port_path_ = name;
    return 0;
}

SerialIoResult PseudoTerminal::ReadFarEnd(std::span<uint8_t> destination, uint32_t timeout_ms) {
    if (far_fd_ < 0) return {SerialIoOutcome::kFailed, 0, EBADF};
    if (destination.empty()) return {SerialIoOutcome::kDone, 0, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const ssize_t n = read(far_fd_, destination.data(), destination.size());
        if (n > 0) return {SerialIoOutcome::kDone, static_cast<size_t>(n), 0};
        if (n == 0) return {SerialIoOutcome::kFailed, 0, EIO};
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {SerialIoOutcome::kFailed, 0, errno};
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {SerialIoOutcome::kTimedOut, 0, 0};
        short revents = 0;
        const int ready =
            PollFor(far_fd_, POLLIN, ClampMs(static_cast<uint32_t>(left.count())), revents);
        if (ready < 0) return {SerialIoOutcome::kFailed, 0, errno};
        if (ready == 0) return {SerialIoOutcome::kTimedOut, 0, 0};
    }
}

SerialIoResult PseudoTerminal::WaitFarEndReadable(uint32_t timeout_ms) {
    if (far_fd_ < 0) return {SerialIoOutcome::kFailed, 0, EBADF};
    short revents = 0;
    const int ready = PollFor(far_fd_, POLLIN, ClampMs(timeout_ms), revents);
    if (ready < 0) return {SerialIoOutcome::kFailed, 0, errno};
    if (ready == 0) return {SerialIoOutcome::kTimedOut, 0, 0};
    return {SerialIoOutcome::kDone, 0, 0};
}

SerialIoResult PseudoTerminal::WriteFarEnd(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (far_fd_ < 0) return {SerialIoOutcome::kFailed, 0, EBADF};
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    return WriteAllWithin(far_fd_, bytes, [end] {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return left.count() <= 0 ? 0 : ClampMs(static_cast<uint32_t>(left.count()));
    });
}

int PseudoTerminal::ReadPortLineSettings(SerialLineSettings& settings) const {
    if (port_fd_ < 0) return EBADF;
    return ReadTerminalLineSettings(port_fd_, settings);
}

bool PseudoTerminal::PortIsPlainByteStream() const {
    return port_fd_ >= 0 && TerminalIsPlainByteStream(port_fd_);
}

void PseudoTerminal::HangUp() {
    if (far_fd_ < 0) return;
    close(far_fd_);
    far_fd_ = -1;
}

void PseudoTerminal::Close() {
    HangUp();
    if (port_fd_ >= 0) close(port_fd_);
    port_fd_ = -1;
    port_path_.clear();
}

}  // namespace zum::platform
