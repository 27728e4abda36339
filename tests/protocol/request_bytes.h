// Builds request payloads by hand for the decoder tests: the tag, then little-endian fields.
#pragma once

#include <cstdint>
#include <vector>

#include "common/byte_order.h"

namespace zum::protocol::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes Tagged(const Bytes& parameters) {
    Bytes payload = {0x5A, 0x01, 0x02, 0x03};
    payload.insert(payload.end(), parameters.begin(), parameters.end());
    return payload;
}

// Fields appended in order after whatever the buffer holds.
class Fields {
  public:
    explicit Fields(Bytes start = {0x5A, 0x01, 0x02, 0x03}) : bytes_(std::move(start)) {}
    Fields& U8(uint8_t v) { return Put(v, 1); }
    Fields& U16(uint16_t v) { return Put(v, 2); }
    Fields& U32(uint32_t v) { return Put(v, 4); }
    Fields& I32(int32_t v) { return Put(static_cast<uint32_t>(v), 4); }
    Fields& U64(uint64_t v) { return Put(v, 8); }
    Fields& F32(float v) {
        LeWriter<Bytes>(bytes_).F32(v);
        return *this;
    }
    Bytes bytes() const { return bytes_; }

  private:
    Fields& Put(uint64_t v, int n) {
        for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes bytes_;
};

}  // namespace zum::protocol::testing
