#include "services/network_reply.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace zum::services {
namespace {

// Hands out the fields of a text one by one with the given delimiters, skipping delimiters
// before a field as strtok does; past the end every field is empty.
class FieldCursor {
  public:
    explicit FieldCursor(std::string_view text) : rest_(text) {}

    std::string_view Next(std::string_view delimiters) {
        const size_t start = rest_.find_first_not_of(delimiters);
        if (start == std::string_view::npos) {
            rest_ = {};
            return {};
        }
        rest_.remove_prefix(start);
        const size_t end = rest_.find_first_of(delimiters);
        const std::string_view field = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
        return field;
    }

  private:
    std::string_view rest_;
};

uint8_t LowOctet(std::string_view part) {
    const std::string text(part);
    // strtol clamps an over-long number instead of overflowing; the low 8 bits are kept as
    // the instrument's conversion keeps them.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<uint8_t>(static_cast<unsigned long>(value) & 0xFFu);
}

// One dotted text as its buffer holds it: at most kNetworkFieldBufferBytes - 1 characters.
std::string_view BoundedField(std::string_view field, platform::Console& console) {
    if (field.size() < kNetworkFieldBufferBytes) return field;
    console.Printf("Network reply field of %zu characters cut to %zu\n", field.size(),
                   kNetworkFieldBufferBytes - 1);
    return field.substr(0, kNetworkFieldBufferBytes - 1);
}

}  // namespace

Ipv4Octets ParseDottedOctets(std::string_view text) {
    FieldCursor parts(text);
    Ipv4Octets octets{};
    octets[0] = LowOctet(parts.Next(" ."));
    for (size_t i = 1; i < octets.size(); ++i) octets[i] = LowOctet(parts.Next("."));
    return octets;
}

void ParseNetworkReply(std::span<const char> reply, NetworkRecord& record,
                       platform::Console& console) {
    // An empty span may have no data at all, which strnlen must not be handed.
    const std::string_view text(reply.data(),
                                reply.empty() ? 0 : strnlen(reply.data(), reply.size()));
    FieldCursor fields(text);

    const std::string_view available = fields.Next(" ;");
    if (!available.starts_with('1')) {
        record.Valid = 0;
        record.Address = {};
        record.Mask = {};
        record.Gateway = {};
        return;
    }
    record.Valid = 1;
    const bool gateway_present = fields.Next(";").starts_with('1');
    record.NoGateway = gateway_present ? 0 : 1;
    record.Address = ParseDottedOctets(BoundedField(fields.Next(";"), console));
    record.Mask = ParseDottedOctets(BoundedField(fields.Next(";"), console));
    record.Gateway =
        gateway_present ? ParseDottedOctets(BoundedField(fields.Next(";"), console)) : Ipv4Octets{};
}

}  // namespace zum::services
