#include "platform/winsock_session.h"

#include <winsock2.h>

namespace zum::platform {

int EnsureWinsock() {
    static const int started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return started;
}

}  // namespace zum::platform
