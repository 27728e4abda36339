// Typed fields at fixed payload offsets, and a reader that never reads past the payload.
//
// A request layout names each field it carries as a Field<T> at its offset (the tag takes
// offsets 0 to 3, parameters start at 4); its minimum length is the end of the last field a
// handler always reads. Decoders read through PayloadReader, which marks the request short
// instead of reading past the bytes received. Used by the request decoders only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/byte_order.h"

namespace zum::protocol {

// Bytes of the tag at the start of every request.
inline constexpr size_t kTagBytes = 4;

template <typename T>
struct Field {
    size_t offset;
    constexpr size_t End() const { return offset + sizeof(T); }
};

class PayloadReader {
  public:
    explicit PayloadReader(std::span<const uint8_t> payload) : payload_(payload) {}

    // The little-endian value of `field`; 0 and the request marked short when the payload
    // ends before the field does.
    template <typename T>
    T Get(Field<T> field) {
        if (field.End() > payload_.size()) {
            short_ = true;
            return T{};
        }
        const uint8_t* p = payload_.data() + field.offset;
        if constexpr (sizeof(T) == 1) {
            return static_cast<T>(*p);
        } else if constexpr (sizeof(T) == 2) {
            return static_cast<T>(LoadLe16(p));
        } else if constexpr (sizeof(T) == 4) {
            const uint32_t bits = LoadLe32(p);
            T value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        } else {
            static_assert(sizeof(T) == 8);
            const uint64_t bits = LoadLe64(p);
            T value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
    }

    bool Short() const { return short_; }

  private:
    std::span<const uint8_t> payload_;
    bool short_ = false;
};

}  // namespace zum::protocol
