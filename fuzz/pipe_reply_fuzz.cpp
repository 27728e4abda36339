// Fuzz target: the readers of the system service's answers over the local pipe.
//
// The input is an answer as the service sends it: 4 characters of length, then the text.
// The length field must convert to a number four characters can hold; the text, cut to
// that length and to the 256-byte reply buffer as the exchange does, is parsed as the
// answer to the network question, and so is the raw text itself without any terminating
// zero (the parser must stop at the end of what it is given). The record must be
// consistent: Valid 0 leaves address, mask and gateway 0.0.0.0, and a record without a
// gateway has gateway 0.0.0.0. Network records must also survive their 14 wire bytes in
// both directions.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz_target.h"
#include "platform/console.h"
#include "services/network_record.h"
#include "services/network_reply.h"
#include "services/pipe_exchange.h"

namespace {

namespace sv = zum::services;

void CheckRecord(const sv::NetworkRecord& record) {
    const sv::Ipv4Octets zero{};
    FUZZ_CHECK(record.Valid <= 1 && record.NoGateway <= 1, "flags other than 0 and 1");
    if (record.Valid == 0)
        FUZZ_CHECK(record.Address == zero && record.Mask == zero && record.Gateway == zero,
                   "a record without settings keeps an address");
    if (record.Valid == 1 && record.NoGateway == 1)
        FUZZ_CHECK(record.Gateway == zero, "a record without gateway keeps a gateway");

    const sv::NetworkRecordBytes bytes = sv::EncodeNetworkRecord(record);
    FUZZ_CHECK(sv::DecodeNetworkRecord(bytes) == record, "a record changed on the wire");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zum::platform::Console console(zum::platform::Console::Mode::kCapture);

    std::array<char, sv::kPipeLengthFieldBytes> field{};
    std::memcpy(field.data(), data, std::min(size, field.size()));
    const int32_t announced = sv::ParsePipeLengthField(field);
    FUZZ_CHECK(announced >= -999 && announced <= 9999, "four characters cannot say that");

    const size_t text_size = size > field.size() ? size - field.size() : 0;
    const uint8_t* text = data + (size - text_size);

    // As the exchange leaves it: the length held to the buffer, zero beyond what came.
    std::array<char, sv::kPipeReplyBufferBytes> buffer{};
    const int32_t length = std::clamp(announced, int32_t{0}, sv::kMaxPipeReplyBytes);
    std::memcpy(buffer.data(), text, std::min(text_size, static_cast<size_t>(length)));
    sv::NetworkRecord record;
    sv::ParseNetworkReply(buffer, record, console);
    CheckRecord(record);

    // The raw text, exactly as long as it is: nothing behind it may be read.
    std::vector<char> raw(text, text + text_size);
    sv::NetworkRecord from_raw;
    from_raw.NoGateway = static_cast<uint8_t>(size & 1);
    sv::ParseNetworkReply(raw, from_raw, console);
    CheckRecord(from_raw);
    sv::ParseDottedOctets(std::string_view(raw.data(), raw.size()));

    // Any 14 wire bytes with flags 0 or 1 are a record that encodes back to them.
    if (text_size >= zum::hardware::kNetworkRecordBytes) {
        sv::NetworkRecordBytes wire{};
        std::copy_n(text, wire.size(), wire.begin());
        wire[12] &= 1;
        wire[13] &= 1;
        FUZZ_CHECK(sv::EncodeNetworkRecord(sv::DecodeNetworkRecord(wire)) == wire,
                   "wire bytes changed through a record");
    }
    return 0;
}
