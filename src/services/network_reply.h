// Parsing the system service's answer to "GETNETWORK\n" into the network record.
//
// The answer is fields separated by ";": settings available ("1" at its start; this field
// also ends at a blank), gateway present ("1" at its start), then the address, the mask
// and, when a gateway is present, the gateway, each as dotted decimal text. Each dotted
// text is split into four numbers, each kept as its low 8 bits. Called by
// QueryNetworkSettings (system_parameters) on the main thread; pure but for the one console
// line about an over-long field.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/console.h"
#include "services/network_record.h"

namespace zum::services {

// An address, mask or gateway text is copied into a buffer of this many bytes with its zero.
inline constexpr size_t kNetworkFieldBufferBytes = 32;

// Updates `record` from `reply` (the reply buffer; the text ends at its first zero byte):
//   field 1 not "1...":  Valid 0, address, mask and gateway 0.0.0.0; NoGateway unchanged;
//   field 2 "1...":      Valid 1, NoGateway 0, address, mask and gateway from fields 3-5;
//   otherwise:           Valid 1, NoGateway 1, address and mask from fields 3-4, gateway 0.
// Fields are found as a C library tokeniser finds them: delimiters before a field are
// skipped, and a field that is not there is empty and converts to 0. A dotted text of
// kNetworkFieldBufferBytes characters or more is cut to what its buffer holds, and that is
// said in one console line.
void ParseNetworkReply(std::span<const char> reply, NetworkRecord& record,
                       platform::Console& console);

// The four octets of a dotted decimal text ("10.0.0.2"; the first number may also end at a
// blank). Each part converts as a C decimal conversion does (leading blanks and a sign, then
// digits; nothing: 0) and is kept as its low 8 bits.
Ipv4Octets ParseDottedOctets(std::string_view text);

}  // namespace zum::services
