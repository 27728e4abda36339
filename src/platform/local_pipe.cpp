// POSIX local pipe: a Unix-domain stream socket, non-blocking, every wait a bounded poll.
#include "platform/local_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace zum::platform {
namespace {

using Clock = std::chrono::steady_clock;

int MakeSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// Fills `address` with `path`; false when the path does not fit.
bool SocketAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Milliseconds left until `end`, rounded up, 0 when passed.
int RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// Polls `fd` for `events` at most `timeout_ms`; EINTR retried. The poll result, or -1.
int WaitFor(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        return ready;
    }
}

}  // namespace

LocalPipe::~LocalPipe() {
    Close();
}

LocalPipe::LocalPipe(LocalPipe&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

LocalPipe& LocalPipe::operator=(LocalPipe&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

int LocalPipe::Open(const std::string& path) {
    Close();
    sockaddr_un address;
    if (!SocketAddress(path, address)) return path.empty() ? ENOENT : ENAMETOOLONG;
    const int fd = MakeSocket();
    if (fd < 0) return errno;
    for (;;) {
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
        if (errno == EINTR) continue;
        const int error = errno;
        close(fd);
        return error;
    }
    fd_ = fd;
    return 0;
}

PipeIoResult LocalPipe::Write(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (fd_ < 0) return {PipeIoOutcome::kFailed, 0, EBADF};
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return {PipeIoOutcome::kClosed, sent, errno};
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {PipeIoOutcome::kFailed, sent, errno};
        const int ready = WaitFor(fd_, POLLOUT, RemainingMs(end));
        if (ready < 0) return {PipeIoOutcome::kFailed, sent, errno};
        if (ready == 0) return {PipeIoOutcome::kTimedOut, sent, 0};
    }
    return {PipeIoOutcome::kDone, sent, 0};
}

PipeIoResult LocalPipe::ReadSome(std::span<uint8_t> destination, uint32_t timeout_ms) {
    if (fd_ < 0) return {PipeIoOutcome::kFailed, 0, EBADF};
    if (destination.empty()) return {PipeIoOutcome::kDone, 0, 0};
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const ssize_t n = recv(fd_, destination.data(), destination.size(), 0);
        if (n > 0) return {PipeIoOutcome::kDone, static_cast<size_t>(n), 0};
        if (n == 0) return {PipeIoOutcome::kClosed, 0, 0};
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return {PipeIoOutcome::kClosed, 0, errno};
        if (errno != EAGAIN && errno != EWOULDBLOCK) return {PipeIoOutcome::kFailed, 0, errno};
        const int ready = WaitFor(fd_, POLLIN, RemainingMs(end));
        if (ready < 0) return {PipeIoOutcome::kFailed, 0, errno};
        if (ready == 0) return {PipeIoOutcome::kTimedOut, 0, 0};
    }
}

PipeIoResult LocalPipe::Read(std::span<uint8_t> destination, uint32_t timeout_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t got = 0;
    while (got < destination.size()) {
        const PipeIoResult some =
            ReadSome(destination.subspan(got), static_cast<uint32_t>(RemainingMs(end)));
        got += some.bytes;
        if (some.outcome != PipeIoOutcome::kDone) return {some.outcome, got, some.error};
    }
    return {fd_ < 0 ? PipeIoOutcome::kFailed : PipeIoOutcome::kDone, got, fd_ < 0 ? EBADF : 0};
}

void LocalPipe::Close() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
}

LocalPipeListener::~LocalPipeListener() {
    Close();
}

int LocalPipeListener::Listen(const std::string& path) {
    Close();
    sockaddr_un address;
    if (!SocketAddress(path, address)) return path.empty() ? ENOENT : ENAMETOOLONG;

    // Something is there already: a socket nobody listens on any more is a leftover of a
    // service that has ended and may be replaced; anything else stays.
    struct stat existing;
    if (lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) return EEXIST;
        LocalPipe probe;
        const int probed = probe.Open(path);
        if (probed == 0 || probed == EAGAIN) return EADDRINUSE;
        if (probed == ECONNREFUSED && unlink(path.c_str()) != 0) return errno;
    }

    const int fd = MakeSocket();
    if (fd < 0) return errno;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        return error;
    }
    fd_ = fd;
    path_ = path;
    return 0;
}

int LocalPipeListener::ListenInPrivateDirectory(const std::string& name) {
    Close();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && tmp[0] != '\0') ? tmp : "/tmp";
    pattern += "/zum7700-pipe-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return errno;  // mode 0700
    const int error = Listen(pattern + "/" + name);
    if (error != 0) {
        rmdir(pattern.c_str());
        return error;
    }
    private_directory_ = pattern;
    return 0;
}

PipeAcceptResult LocalPipeListener::Accept(uint32_t timeout_ms) {
    PipeAcceptResult result;
    if (fd_ < 0) {
        result.error = EBADF;
        return result;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            result.outcome = PipeAcceptOutcome::kAccepted;
            result.connection = LocalPipe(fd);
            return result;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result.error = errno;
            return result;
        }
        const int ready = WaitFor(fd_, POLLIN, RemainingMs(end));
        if (ready < 0) {
            result.error = errno;
            return result;
        }
        if (ready == 0) {
            result.outcome = PipeAcceptOutcome::kTimedOut;
            return result;
        }
    }
}

void LocalPipeListener::Close() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
    fd_ = -1;
    path_.clear();
    if (!private_directory_.empty()) rmdir(private_directory_.c_str());
    private_directory_.clear();
}

}  // namespace zum::platform
