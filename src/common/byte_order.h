// Explicit byte-order helpers for wire and packet formats.
//
// Frames and command payloads are little-endian; the data inside receiver configuration
// packets is most significant byte first. Every encoder and decoder of the system goes
// through these helpers instead of casting buffers to structs, so layout never depends on
// the host's byte order or the compiler's padding.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zum {

inline uint16_t LoadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint64_t LoadLe64(const uint8_t* p) {
    return static_cast<uint64_t>(LoadLe32(p)) | (static_cast<uint64_t>(LoadLe32(p + 4)) << 32);
}

inline int32_t LoadLeI32(const uint8_t* p) { return static_cast<int32_t>(LoadLe32(p)); }
inline float LoadLeF32(const uint8_t* p) { return std::bit_cast<float>(LoadLe32(p)); }
inline double LoadLeF64(const uint8_t* p) { return std::bit_cast<double>(LoadLe64(p)); }

inline void StoreLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void StoreLeI32(uint8_t* p, int32_t v) { StoreLe32(p, static_cast<uint32_t>(v)); }
inline void StoreLeF32(uint8_t* p, float v) { StoreLe32(p, std::bit_cast<uint32_t>(v)); }
inline void StoreLeF64(uint8_t* p, double v) { StoreLe64(p, std::bit_cast<uint64_t>(v)); }

// Most-significant-first forms, used inside receiver configuration packets.
inline uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t LoadBe32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline void StoreBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void StoreBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
}

// Appends little-endian values to a growing byte buffer (replies built field by field).
template <typename Buffer>
class LeWriter {
public:
    explicit LeWriter(Buffer& out) : out_(out) {}
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void I32(int32_t v) { Put(static_cast<uint32_t>(v), 4); }
    void F32(float v) { Put(std::bit_cast<uint32_t>(v), 4); }
    void F64(double v) { Put(std::bit_cast<uint64_t>(v), 8); }
    void Bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }

private:
    void Put(uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    Buffer& out_;
};

}  // namespace zum
