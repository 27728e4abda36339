// POSIX implementation of the TCP sockets (see tcp_socket.h). The destructors and the moves
// are tcp_socket_ownership.cpp, shared with Windows.
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace zum::platform {
namespace {

addrinfo* FirstEntry(void* list) {
    return static_cast<addrinfo*>(list);
}

WaitResult WaitFor(intptr_t handle, short events, int32_t timeout_ms) {
    if (handle < 0) return {WaitOutcome::kError, EBADF};  // poll would skip it silently
    pollfd entry{};
    entry.fd = static_cast<int>(handle);
    entry.events = events;
    for (;;) {
        const int n = poll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
        if (n > 0) {
            // POLLNVAL: not a descriptor; every other event (readiness, an error or a hang-up
            // of the connection) is for the next call to report.
            if (entry.revents & POLLNVAL) return {WaitOutcome::kError, EBADF};
            return {WaitOutcome::kReady, 0};
        }
        if (n == 0) return {WaitOutcome::kTimedOut, 0};
        // A signal interrupted the wait; waiting again may overshoot the time-out by the
        // time already spent, which callers with a deadline bound themselves.
        if (errno != EINTR) return {WaitOutcome::kError, errno};
    }
}

}  // namespace

int StartSocketLibrary() {
    return 0;
}
void CleanUpSocketLibrary() {}

int ResolvedAddress::ResolvePassive(const std::string& host, const std::string& port_text) {
    Free();
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int result =
        getaddrinfo(host.empty() ? nullptr : host.c_str(), port_text.c_str(), &hints, &list);
    if (result == 0) list_ = list;
    return result;
}

void ResolvedAddress::Free() {
    if (list_ != nullptr) freeaddrinfo(FirstEntry(list_));
    list_ = nullptr;
}

int Socket::Open(const ResolvedAddress& address) {
    Close();
    const addrinfo* entry = FirstEntry(address.list_);
    if (entry == nullptr) return EINVAL;
    const int fd = socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (fd < 0) return errno;
    handle_ = fd;
    return 0;
}

int Socket::SetNonBlocking() {
    const int fd = static_cast<int>(handle_);
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return errno;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    return 0;
}

int Socket::SetReuseAddress() {
    const int on = 1;
    if (setsockopt(static_cast<int>(handle_), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
        return errno;
    return 0;
}

int Socket::Bind(const ResolvedAddress& address) {
    const addrinfo* entry = FirstEntry(address.list_);
    if (entry == nullptr) return EINVAL;
    if (bind(static_cast<int>(handle_), entry->ai_addr, entry->ai_addrlen) < 0) return errno;
    return 0;
}

int Socket::Listen(int backlog) {
    if (listen(static_cast<int>(handle_), backlog) < 0) return errno;
    return 0;
}

uint16_t Socket::LocalPort() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&local), &length) < 0)
        return 0;
    if (local.sin_family != AF_INET) return 0;
    return ntohs(local.sin_port);
}

AcceptResult Socket::Accept() {
    AcceptResult result;
    sockaddr_in peer{};  // the 16-byte address buffer of an IPv4 peer
    socklen_t length = sizeof peer;
    const int fd = accept4(static_cast<int>(handle_), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // EINTR: a signal came before a client did; the same as "no client yet".
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            result.outcome = AcceptOutcome::kWouldBlock;
        } else {
            result.outcome = AcceptOutcome::kError;
            result.error = error;
        }
        return result;
    }
    result.outcome = AcceptOutcome::kAccepted;
    result.client = Socket(fd);
    // sin_addr holds the address in network byte order: copy its bytes as they stand.
    std::memcpy(result.peer_address, &peer.sin_addr, sizeof result.peer_address);
    return result;
}

ReceiveResult Socket::Receive(std::span<uint8_t> destination) {
    const ssize_t n = recv(static_cast<int>(handle_), destination.data(), destination.size(), 0);
    if (n > 0) return {ReceiveOutcome::kBytes, static_cast<size_t>(n), 0};
    if (n == 0) return {ReceiveOutcome::kPeerClosed, 0, 0};
    const int error = errno;
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:  // interrupted before anything arrived: nothing to report yet
            return {ReceiveOutcome::kWouldBlock, 0, 0};
        case ECONNRESET:
            return {ReceiveOutcome::kReset, 0, error};
        case ECONNABORTED:
            return {ReceiveOutcome::kAborted, 0, error};
        default:
            return {ReceiveOutcome::kError, 0, error};
    }
}

SendResult Socket::Send(std::span<const uint8_t> bytes) {
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE instead of killing the process.
    const ssize_t n = send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) return {SendOutcome::kBytes, static_cast<size_t>(n), 0};
    if (n == 0) return {SendOutcome::kError, 0, 0};
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return {SendOutcome::kWouldBlock, 0, 0};
    return {SendOutcome::kError, 0, error};
}

WaitResult Socket::WaitWritable(int32_t timeout_ms) {
    return WaitFor(handle_, POLLOUT, timeout_ms);
}

bool Socket::PeerHasClosed() const {
    if (handle_ == kNoHandle) return false;
    pollfd entry{};
    entry.fd = static_cast<int>(handle_);
    entry.events = POLLRDHUP;
    // POLLRDHUP is raised by the peer's FIN as soon as it arrives, whatever is still queued
    // before it; POLLHUP and POLLERR by a reset or a connection that is gone.
    if (poll(&entry, 1, 0) <= 0) return false;
    return (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int Socket::SetKeepAlive(int idle_s, int interval_s, int count, uint32_t unacknowledged_ms) {
    const int fd = static_cast<int>(handle_);
    const int on = 1;
    const unsigned int user_timeout = unacknowledged_ms;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) < 0) return errno;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) < 0) return errno;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) < 0)
        return errno;
    if (setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) < 0) return errno;
    if (setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout, sizeof user_timeout) < 0)
        return errno;
    return 0;
}

WaitResult WaitAnyReadable(std::span<const Socket* const> sockets, int32_t timeout_ms) {
    constexpr size_t kMostWatched = 8;  // the listener and the two clients, with room
    pollfd entries[kMostWatched] = {};
    nfds_t used = 0;
    for (const Socket* socket : sockets) {
        if (socket == nullptr || !socket->Valid() || used == kMostWatched) continue;
        entries[used].fd = static_cast<int>(socket->handle_);
        entries[used].events = POLLIN;
        ++used;
    }
    const int n = poll(entries, used, timeout_ms < 0 ? 0 : timeout_ms);
    if (n > 0) return {WaitOutcome::kReady, 0};
    if (n == 0) return {WaitOutcome::kTimedOut, 0};
    // A signal cut the wait short: the caller's pass simply ends early.
    if (errno == EINTR) return {WaitOutcome::kTimedOut, 0};
    return {WaitOutcome::kError, errno};
}

int Socket::Close() {
    if (handle_ == kNoHandle) return 0;
    const int fd = static_cast<int>(std::exchange(handle_, kNoHandle));
    if (close(fd) < 0) return errno;
    return 0;
}

}  // namespace zum::platform
