// POSIX implementation of ClientSocket: a non-blocking socket and poll for every wait. The
// destructor and the moves are client_socket_ownership.cpp, shared with Windows.
#include "platform/client_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <system_error>

namespace zum::platform {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrorText(int error_number) {
    return std::system_category().message(error_number);
}

SocketResult Failure(SocketOutcome outcome, int error_number) {
    SocketResult result;
    result.outcome = outcome;
    result.error_number = error_number;
    result.detail = ErrorText(error_number);
    return result;
}

SocketResult TimedOut() {
    SocketResult result;
    result.outcome = SocketOutcome::kTimedOut;
    return result;
}

// Milliseconds left until `deadline`, never negative.
int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until `fd` is ready for `events` or the deadline passes. Returns 1 when ready
// (readiness includes error and hang-up, which the following call reports), 0 on time-out,
// -1 with errno on failure. Interrupted waits resume with the time that is left.
int WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, RemainingMs(deadline));
        if (n >= 0) return n > 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

bool IsClosedError(int error_number) {
    return error_number == ECONNRESET || error_number == EPIPE || error_number == ECONNABORTED;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

void ClientSocket::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

SocketResult ClientSocket::Connect(const std::string& host, uint16_t port, uint32_t timeout_ms) {
    Close();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw_list = nullptr;
    const std::string service = std::to_string(port);
    const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &raw_list);
    if (gai != 0) {
        SocketResult result;
        result.outcome = SocketOutcome::kFailed;
        result.error_number = gai == EAI_SYSTEM ? errno : 0;
        result.detail = gai == EAI_SYSTEM ? ErrorText(errno) : ::gai_strerror(gai);
        return result;
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw_list);

    // Try each address the name resolves to, in order, within the one time-out.
    SocketResult last = TimedOut();
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            last = Failure(SocketOutcome::kFailed, errno);
            continue;
        }
        int error_number = 0;
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) error_number = errno;
        if (error_number == EINPROGRESS || error_number == EINTR) {
            const int ready = WaitReady(fd, POLLOUT, deadline);
            if (ready == 0) {
                ::close(fd);
                return TimedOut();
            }
            if (ready < 0) {
                error_number = errno;
            } else {
                socklen_t length = sizeof error_number;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0)
                    error_number = errno;
            }
        }
        if (error_number == 0) {
            // Requests are small and answered one at a time: send them at once.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            return SocketResult{};
        }
        ::close(fd);
        last = Failure(SocketOutcome::kFailed, error_number);
        if (RemainingMs(deadline) == 0) break;
    }
    return last;
}

SocketResult ClientSocket::SendAll(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (fd_ < 0) return Failure(SocketOutcome::kFailed, ENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int error_number = n == 0 ? EPIPE : errno;
        if (error_number == EINTR) continue;
        if (error_number != EAGAIN && error_number != EWOULDBLOCK) {
            return Failure(
                IsClosedError(error_number) ? SocketOutcome::kClosed : SocketOutcome::kFailed,
                error_number);
        }
        const int ready = WaitReady(fd_, POLLOUT, deadline);
        if (ready == 0) return TimedOut();
        if (ready < 0) return Failure(SocketOutcome::kFailed, errno);
    }
    SocketResult result;
    result.bytes = sent;
    return result;
}

SocketResult ClientSocket::ReceiveSome(std::span<uint8_t> out, uint32_t timeout_ms) {
    if (fd_ < 0) return Failure(SocketOutcome::kFailed, ENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
        if (n > 0) {
            SocketResult result;
            result.bytes = static_cast<size_t>(n);
            return result;
        }
        if (n == 0) {
            SocketResult result;
            result.outcome = SocketOutcome::kClosed;
            result.detail = "connection closed by the peer";
            return result;
        }
        const int error_number = errno;
        if (error_number == EINTR) continue;
        if (error_number != EAGAIN && error_number != EWOULDBLOCK) {
            return Failure(
                IsClosedError(error_number) ? SocketOutcome::kClosed : SocketOutcome::kFailed,
                error_number);
        }
        const int ready = WaitReady(fd_, POLLIN, deadline);
        if (ready == 0) return TimedOut();
        if (ready < 0) return Failure(SocketOutcome::kFailed, errno);
    }
}

}  // namespace zum::platform
