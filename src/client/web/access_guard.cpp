#include "client/web/access_guard.h"

#include <array>
#include <cstdio>
#include <fstream>

namespace zum::client::web {

bool IsLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    // 127.a.b.c with decimal parts only.
    if (host.rfind("127.", 0) != 0) return false;
    int dots = 0;
    bool digit_before = false;
    for (const char c : host) {
        if (c == '.') {
            if (!digit_before) return false;
            ++dots;
            digit_before = false;
        } else if (c >= '0' && c <= '9') {
            digit_before = true;
        } else {
            return false;
        }
    }
    return dots == 3 && digit_before;
}

std::string HostOfHostHeader(std::string_view host_header) {
    if (!host_header.empty() && host_header.front() == '[') {
        const size_t close = host_header.find(']');
        if (close == std::string_view::npos) return std::string(host_header);
        return std::string(host_header.substr(1, close - 1));
    }
    const size_t colon = host_header.rfind(':');
    return std::string(colon == std::string_view::npos ? host_header
                                                       : host_header.substr(0, colon));
}

std::optional<std::string> MakeAccessToken() {
    std::array<unsigned char, 16> bytes{};
    std::ifstream random("/dev/urandom", std::ios::binary);
    if (!random.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return std::nullopt;
    std::string token;
    for (const unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned{byte});
        token += hex;
    }
    return token;
}

bool TokensEqual(std::string_view given, std::string_view expected) {
    // The length is not secret (always 32); every byte is looked at either way.
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (size_t i = 0; i < expected.size(); ++i) {
        const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= a ^ static_cast<unsigned char>(expected[i]);
    }
    return difference == 0 && !expected.empty();
}

std::string RequestToken(std::string_view authorization_header, std::string_view query_token) {
    constexpr std::string_view kBearer = "Bearer ";
    if (authorization_header.rfind(kBearer, 0) == 0)
        return std::string(authorization_header.substr(kBearer.size()));
    return std::string(query_token);
}

}  // namespace zum::client::web
