// Windows implementation of the TCP sockets (see tcp_socket.h): Winsock 2.2. Error numbers
// are Winsock's own codes (WSAGetLastError), as the server on the instrument PC prints them.
// The destructors and the moves are tcp_socket_ownership.cpp, shared with POSIX.
// Winsock's headers first: the keepalive header needs their types.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/tcp_socket.h"
#include "platform/winsock_session.h"

namespace zum::platform {
namespace {

addrinfo* FirstEntry(void* list) {
    return static_cast<addrinfo*>(list);
}

SOCKET AsSocket(intptr_t handle) {
    return static_cast<SOCKET>(handle);
}

// Socket options of newer Windows versions that the headers of the cross toolchain lack.
constexpr int kTcpMaxRetransmitSeconds = 5;  // TCP_MAXRT
constexpr int kTcpKeepAliveCount = 16;       // TCP_KEEPCNT

// An option the system does not know is no failure: the probe count and the retransmission
// limit are refinements that older systems lack, where the idle time and the interval
// (SIO_KEEPALIVE_VALS) still find a dead peer, with the system's own count of probes.
bool UnknownOption(int error) {
    return error == WSAENOPROTOOPT || error == WSAEINVAL;
}

}  // namespace

int StartSocketLibrary() {
    WSADATA data{};
    const int result = WSAStartup(MAKEWORD(2, 2), &data);
    if (result != 0) return result;
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        WSACleanup();
        return WSAVERNOTSUPPORTED;
    }
    return 0;
}

void CleanUpSocketLibrary() {
    WSACleanup();
}

int ResolvedAddress::ResolvePassive(const std::string& host, const std::string& port_text) {
    Free();
    EnsureWinsock();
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
    if (entry == nullptr) return WSAEINVAL;
    // Not inherited by a started process (the address command).
    const SOCKET s = WSASocketW(entry->ai_family, entry->ai_socktype, entry->ai_protocol, nullptr,
                                0, WSA_FLAG_NO_HANDLE_INHERIT | WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return WSAGetLastError();
    handle_ = static_cast<Handle>(s);
    return 0;
}

int Socket::SetNonBlocking() {
    u_long on = 1;
    if (ioctlsocket(AsSocket(handle_), FIONBIO, &on) != 0) return WSAGetLastError();
    return 0;
}

// Nothing to set on Windows: a listener binds past its port's connections in TIME_WAIT by
// itself, and a second listener on a port in use is refused. SO_REUSEADDR would let a second
// program bind the port beside the server and take its clients; SO_EXCLUSIVEADDRUSE would
// refuse the restart while connections are in TIME_WAIT.
int Socket::SetReuseAddress() {
    return handle_ == kNoHandle ? WSAENOTSOCK : 0;
}

int Socket::Bind(const ResolvedAddress& address) {
    const addrinfo* entry = FirstEntry(address.list_);
    if (entry == nullptr) return WSAEINVAL;
    if (bind(AsSocket(handle_), entry->ai_addr, static_cast<int>(entry->ai_addrlen)) != 0)
        return WSAGetLastError();
    return 0;
}

int Socket::Listen(int backlog) {
    if (listen(AsSocket(handle_), backlog) != 0) return WSAGetLastError();
    return 0;
}

uint16_t Socket::LocalPort() const {
    sockaddr_in local{};
    int length = sizeof local;
    if (getsockname(AsSocket(handle_), reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.sin_family != AF_INET) return 0;
    return ntohs(local.sin_port);
}

AcceptResult Socket::Accept() {
    AcceptResult result;
    sockaddr_in peer{};
    int length = sizeof peer;
    const SOCKET s = accept(AsSocket(handle_), reinterpret_cast<sockaddr*>(&peer), &length);
    if (s == INVALID_SOCKET) {
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK || error == WSAEINTR) {
            result.outcome = AcceptOutcome::kWouldBlock;
        } else {
            result.outcome = AcceptOutcome::kError;
            result.error = error;
        }
        return result;
    }
    result.outcome = AcceptOutcome::kAccepted;
    result.client = Socket(static_cast<Handle>(s));
    // An accepted socket takes the listener's non-blocking mode; set it all the same, so the
    // promise of the header holds for a blocking listener too.
    result.client.SetNonBlocking();
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    std::memcpy(result.peer_address, &peer.sin_addr, sizeof result.peer_address);
    return result;
}

ReceiveResult Socket::Receive(std::span<uint8_t> destination) {
    const int n = recv(AsSocket(handle_), reinterpret_cast<char*>(destination.data()),
                       static_cast<int>(destination.size()), 0);
    if (n > 0) return {ReceiveOutcome::kBytes, static_cast<size_t>(n), 0};
    if (n == 0) return {ReceiveOutcome::kPeerClosed, 0, 0};
    const int error = WSAGetLastError();
    switch (error) {
        case WSAEWOULDBLOCK:
        case WSAEINTR:
            return {ReceiveOutcome::kWouldBlock, 0, 0};
        case WSAECONNRESET:
            return {ReceiveOutcome::kReset, 0, error};
        case WSAECONNABORTED:
            return {ReceiveOutcome::kAborted, 0, error};
        default:
            return {ReceiveOutcome::kError, 0, error};
    }
}

SendResult Socket::Send(std::span<const uint8_t> bytes) {
    const int n = send(AsSocket(handle_), reinterpret_cast<const char*>(bytes.data()),
                       static_cast<int>(bytes.size()), 0);
    if (n > 0) return {SendOutcome::kBytes, static_cast<size_t>(n), 0};
    if (n == 0) return {SendOutcome::kError, 0, 0};
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK || error == WSAEINTR) return {SendOutcome::kWouldBlock, 0, 0};
    return {SendOutcome::kError, 0, error};
}

WaitResult Socket::WaitWritable(int32_t timeout_ms) {
    if (handle_ == kNoHandle) return {WaitOutcome::kError, WSAENOTSOCK};
    WSAPOLLFD entry{};
    entry.fd = AsSocket(handle_);
    entry.events = POLLWRNORM;
    const int n = WSAPoll(&entry, 1, timeout_ms < 0 ? 0 : timeout_ms);
    if (n > 0) {
        if (entry.revents & POLLNVAL) return {WaitOutcome::kError, WSAENOTSOCK};
        return {WaitOutcome::kReady, 0};
    }
    if (n == 0) return {WaitOutcome::kTimedOut, 0};
    return {WaitOutcome::kError, WSAGetLastError()};
}

bool Socket::PeerHasClosed() const {
    if (handle_ == kNoHandle) return false;
    WSAPOLLFD entry{};
    entry.fd = AsSocket(handle_);
    entry.events = POLLRDNORM;
    if (WSAPoll(&entry, 1, 0) <= 0) return false;
    if (entry.revents & (POLLHUP | POLLERR)) return true;
    if ((entry.revents & POLLRDNORM) == 0) return false;
    // Readable: a peek tells the peer's close (0 bytes) or a reset from queued bytes, which
    // hide a close behind them until they are read.
    char byte = 0;
    const int n = recv(AsSocket(handle_), &byte, 1, MSG_PEEK);
    if (n == 0) return true;
    if (n > 0) return false;
    const int error = WSAGetLastError();
    return error != WSAEWOULDBLOCK && error != WSAEINTR;
}

int Socket::SetKeepAlive(int idle_s, int interval_s, int count, uint32_t unacknowledged_ms) {
    const SOCKET s = AsSocket(handle_);
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = static_cast<ULONG>(idle_s) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(interval_s) * 1000;
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
        return WSAGetLastError();
    }
    const DWORD probes = static_cast<DWORD>(count);
    if (setsockopt(s, IPPROTO_TCP, kTcpKeepAliveCount, reinterpret_cast<const char*>(&probes),
                   sizeof probes) != 0) {
        const int error = WSAGetLastError();
        if (!UnknownOption(error)) return error;
    }
    // The system counts the retransmission limit in whole seconds: rounded up, never 0.
    const DWORD max_rt_s = std::max<DWORD>(1, (unacknowledged_ms + 999) / 1000);
    if (setsockopt(s, IPPROTO_TCP, kTcpMaxRetransmitSeconds,
                   reinterpret_cast<const char*>(&max_rt_s), sizeof max_rt_s) != 0) {
        const int error = WSAGetLastError();
        if (!UnknownOption(error)) return error;
    }
    return 0;
}

WaitResult WaitAnyReadable(std::span<const Socket* const> sockets, int32_t timeout_ms) {
    constexpr size_t kMostWatched = 8;  // the listener and the two clients, with room
    WSAPOLLFD entries[kMostWatched] = {};
    ULONG used = 0;
    for (const Socket* socket : sockets) {
        if (socket == nullptr || !socket->Valid() || used == kMostWatched) continue;
        entries[used].fd = AsSocket(socket->handle_);
        entries[used].events = POLLRDNORM;
        ++used;
    }
    const int wait_ms = timeout_ms < 0 ? 0 : timeout_ms;
    // WSAPoll refuses an empty set; the wait is then a plain one.
    if (used == 0) {
        Sleep(static_cast<DWORD>(wait_ms));
        return {WaitOutcome::kTimedOut, 0};
    }
    const int n = WSAPoll(entries, used, wait_ms);
    if (n > 0) return {WaitOutcome::kReady, 0};
    if (n == 0) return {WaitOutcome::kTimedOut, 0};
    return {WaitOutcome::kError, WSAGetLastError()};
}

int Socket::Close() {
    if (handle_ == kNoHandle) return 0;
    const SOCKET s = AsSocket(std::exchange(handle_, kNoHandle));
    if (closesocket(s) != 0) return WSAGetLastError();
    return 0;
}

}  // namespace zum::platform
