// Windows implementation of ClientSocket: a non-blocking Winsock socket and WSAPoll for every
// wait. The socket is kept in the header's int: Windows socket handles are kernel handles,
// whose values always fit in 32 bits, also in a 64-bit process. The destructor and the moves
// are client_socket_ownership.cpp, shared with POSIX.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <memory>

#include "platform/client_socket.h"
#include "platform/windows_errors.h"
#include "platform/winsock_session.h"

namespace zum::platform {
namespace {

using Clock = std::chrono::steady_clock;

SocketResult Failure(SocketOutcome outcome, int error_number) {
    SocketResult result;
    result.outcome = outcome;
    result.error_number = error_number;
    result.detail = Win32Message(static_cast<uint32_t>(error_number));
    return result;
}

SocketResult TimedOut() {
    SocketResult result;
    result.outcome = SocketOutcome::kTimedOut;
    return result;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// 1 when ready (readiness includes error and hang-up), 0 on time-out, -1 on failure.
int WaitReady(SOCKET s, short events, Clock::time_point deadline) {
    WSAPOLLFD entry{};
    entry.fd = s;
    entry.events = events;
    const int n = WSAPoll(&entry, 1, RemainingMs(deadline));
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
}

bool IsClosedError(int error_number) {
    return error_number == WSAECONNRESET || error_number == WSAECONNABORTED ||
           error_number == WSAESHUTDOWN;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

SOCKET AsSocket(int fd) {
    return static_cast<SOCKET>(fd);
}

}  // namespace

void ClientSocket::Close() {
    if (fd_ >= 0) closesocket(AsSocket(fd_));
    fd_ = -1;
}

SocketResult ClientSocket::Connect(const std::string& host, uint16_t port, uint32_t timeout_ms) {
    Close();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    if (const int started = EnsureWinsock(); started != 0)
        return Failure(SocketOutcome::kFailed, started);

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* raw_list = nullptr;
    const std::string service = std::to_string(port);
    const int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &raw_list);
    if (gai != 0) return Failure(SocketOutcome::kFailed, gai);
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw_list);

    SocketResult last = TimedOut();
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        const SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                    WSA_FLAG_NO_HANDLE_INHERIT);
        if (s == INVALID_SOCKET) {
            last = Failure(SocketOutcome::kFailed, WSAGetLastError());
            continue;
        }
        u_long on = 1;
        ioctlsocket(s, FIONBIO, &on);
        int error_number = 0;
        if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0)
            error_number = WSAGetLastError();
        if (error_number == WSAEWOULDBLOCK) {
            const int ready = WaitReady(s, POLLWRNORM, deadline);
            if (ready == 0) {
                closesocket(s);
                return TimedOut();
            }
            if (ready < 0) {
                error_number = WSAGetLastError();
            } else {
                int length = sizeof error_number;
                if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error_number),
                               &length) != 0)
                    error_number = WSAGetLastError();
            }
        }
        if (error_number == 0) {
            const BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one),
                       sizeof one);
            fd_ = static_cast<int>(s);
            return SocketResult{};
        }
        closesocket(s);
        last = Failure(SocketOutcome::kFailed, error_number);
        if (RemainingMs(deadline) == 0) break;
    }
    return last;
}

SocketResult ClientSocket::SendAll(std::span<const uint8_t> bytes, uint32_t timeout_ms) {
    if (fd_ < 0) return Failure(SocketOutcome::kFailed, WSAENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t sent = 0;
    while (sent < bytes.size()) {
        const int n = send(AsSocket(fd_), reinterpret_cast<const char*>(bytes.data() + sent),
                           static_cast<int>(bytes.size() - sent), 0);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        const int error_number = n == 0 ? WSAECONNRESET : WSAGetLastError();
        if (error_number != WSAEWOULDBLOCK) {
            return Failure(
                IsClosedError(error_number) ? SocketOutcome::kClosed : SocketOutcome::kFailed,
                error_number);
        }
        const int ready = WaitReady(AsSocket(fd_), POLLWRNORM, deadline);
        if (ready == 0) return TimedOut();
        if (ready < 0) return Failure(SocketOutcome::kFailed, WSAGetLastError());
    }
    SocketResult result;
    result.bytes = sent;
    return result;
}

SocketResult ClientSocket::ReceiveSome(std::span<uint8_t> out, uint32_t timeout_ms) {
    if (fd_ < 0) return Failure(SocketOutcome::kFailed, WSAENOTCONN);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const int n = recv(AsSocket(fd_), reinterpret_cast<char*>(out.data()),
                           static_cast<int>(out.size()), 0);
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
        const int error_number = WSAGetLastError();
        if (error_number != WSAEWOULDBLOCK) {
            return Failure(
                IsClosedError(error_number) ? SocketOutcome::kClosed : SocketOutcome::kFailed,
                error_number);
        }
        const int ready = WaitReady(AsSocket(fd_), POLLRDNORM, deadline);
        if (ready == 0) return TimedOut();
        if (ready < 0) return Failure(SocketOutcome::kFailed, WSAGetLastError());
    }
}

}  // namespace zum::platform
