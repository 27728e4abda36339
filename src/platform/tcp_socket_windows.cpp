// Windows implementation of the TCP sockets (see tcp_socket.h): Winsock 2.2. Error numbers
// are Winsock's own codes (WSAGetLastError), as the server on the instrument PC prints them.
#include <winsock2.h>
#include <ws2tcpip.h>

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

ResolvedAddress::~ResolvedAddress() {
    Free();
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

Socket::~Socket() {
    Close();
}

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, kNoHandle);
    }
    return *this;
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

int Socket::Close() {
    if (handle_ == kNoHandle) return 0;
    const SOCKET s = AsSocket(std::exchange(handle_, kNoHandle));
    if (closesocket(s) != 0) return WSAGetLastError();
    return 0;
}

}  // namespace zum::platform
