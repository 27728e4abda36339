// What ClientSocket does the same on every system: the destructor and the moves; connecting,
// sending, receiving and closing are in client_socket.cpp (POSIX) and
// client_socket_windows.cpp.
#include <utility>

#include "platform/client_socket.h"

namespace zum::platform {

ClientSocket::~ClientSocket() {
    Close();
}

ClientSocket::ClientSocket(ClientSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ClientSocket& ClientSocket::operator=(ClientSocket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

}  // namespace zum::platform
