// Who may use the web console.
//
// On loopback (the default) the console serves without a token: only programs of this machine
// reach it. A browser page of any site can still send requests to 127.0.0.1, so two checks
// hold there: the Host header must name a loopback host (a DNS-rebinding page that resolves
// its own name to 127.0.0.1 sends its own name), and a request that carries an Origin must
// come from the console's own origin (a cross-site form post carries the other site's).
//
// On any other address (the LAN) every /api request must carry the token that the console
// printed at start, as "Authorization: Bearer T" or as the query "?token=T" (the EventSource
// and the download links cannot set a header). The token is 32 hexadecimal characters from
// the system's random source; it is compared in constant time. The Host is not checked
// there: the console's LAN name is whatever the network calls it, and the token already
// stops a page that does not know it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zum::client::web {

// 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackHost(std::string_view host);

// A Host header's host part ("127.0.0.1:8080" -> "127.0.0.1", "[::1]:80" -> "::1").
std::string HostOfHostHeader(std::string_view host_header);

// 32 hexadecimal characters from the system's random source; nothing when it cannot be read.
std::optional<std::string> MakeAccessToken();

// Whether `given` equals `expected`, in a time that does not depend on where they differ.
bool TokensEqual(std::string_view given, std::string_view expected);

// The token of a request: the bearer of its Authorization header, else its token query
// parameter; empty when it has neither.
std::string RequestToken(std::string_view authorization_header, std::string_view query_token);

}  // namespace zum::client::web
