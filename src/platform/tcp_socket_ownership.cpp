// What the server side's sockets do the same on every system: the destructors and the moves
// of ResolvedAddress and Socket; the system calls are in tcp_socket.cpp (POSIX) and
// tcp_socket_windows.cpp.
#include <utility>

#include "platform/tcp_socket.h"

namespace zum::platform {

ResolvedAddress::~ResolvedAddress() {
    Free();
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

}  // namespace zum::platform
