// A small, general RIFF/WAVE reader for the recording tests: it walks the chunks by their
// sizes (as any WAV reader does) instead of trusting fixed offsets, so a wrong size in the
// recording's header shows up as a file that does not read back.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace zum::audio::testing {

struct WavFile {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t sample_rate = 0;
    uint32_t byte_rate = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    std::vector<std::string> chunk_ids;  // in file order, "fmt " first for a proper file
    std::vector<uint8_t> data;           // the data chunk's bytes
    // Sample `i` of the data as signed 24-bit little-endian.
    int32_t Sample24(size_t i) const {
        const uint8_t* p = data.data() + 3 * i;
        const uint32_t v = p[0] | (p[1] << 8) | (uint32_t{p[2]} << 16);
        return static_cast<int32_t>(v << 8) >> 8;
    }
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The file parsed, or nothing when it is not a consistent RIFF/WAVE file: RIFF size equal
// to the file's length less 8, every chunk inside it, a format chunk before the data chunk.
inline std::optional<WavFile> ReadWav(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 12) return std::nullopt;
    if (std::string(bytes.begin(), bytes.begin() + 4) != "RIFF" ||
        std::string(bytes.begin() + 8, bytes.begin() + 12) != "WAVE")
        return std::nullopt;
    if (LoadLe32(bytes.data() + 4) != bytes.size() - 8) return std::nullopt;
    WavFile wav;
    bool have_format = false;
    bool have_data = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id(bytes.begin() + static_cast<long>(at),
                             bytes.begin() + static_cast<long>(at) + 4);
        const uint32_t size = LoadLe32(bytes.data() + at + 4);
        if (at + 8 + size > bytes.size()) return std::nullopt;
        const uint8_t* body = bytes.data() + at + 8;
        wav.chunk_ids.push_back(id);
        if (id == "fmt ") {
            if (size < 16) return std::nullopt;
            wav.format_tag = LoadLe16(body);
            wav.channels = LoadLe16(body + 2);
            wav.sample_rate = LoadLe32(body + 4);
            wav.byte_rate = LoadLe32(body + 8);
            wav.block_align = LoadLe16(body + 12);
            wav.bits_per_sample = LoadLe16(body + 14);
            have_format = true;
        } else if (id == "data") {
            if (!have_format) return std::nullopt;
            wav.data.assign(body, body + size);
            have_data = true;
        }
        at += 8 + size + (size & 1);  // chunks are padded to even lengths
    }
    if (at != bytes.size() || !have_data) return std::nullopt;
    return wav;
}

}  // namespace zum::audio::testing
