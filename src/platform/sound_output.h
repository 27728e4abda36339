// The platform's sound output interface, in the shape of the wave output calls the sound
// card subsystem (audio/sound_card.h) makes: count the output devices, read a device's name, open
// one for a format without notification, prepare and unprepare output buffers, reset and
// close.
//
// Implementations: ALSA (alsa_sound_output.h, built when ALSA is found), the Windows wave-out
// API (wave_out_sound_output.h), and NoSoundOutput for a system without either, which has no device
// and refuses every open. Tests use a fake. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zum::platform {

inline constexpr uint16_t kWaveFormatPcm = 1;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
// The PCM sub-format identifier {00000001-0000-0010-8000-00AA00389B71}, in the byte order of
// the format record (first three fields little-endian).
inline constexpr std::array<uint8_t, 16> kPcmSubFormat = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A wave format record with its extensible part.
struct WaveFormat {
    uint16_t format_tag = kWaveFormatPcm;
    uint16_t channels = 0;
    uint32_t samples_per_sec = 0;
    uint32_t avg_bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;
    uint16_t valid_bits_per_sample = 0;
    uint32_t channel_mask = 0;
    std::array<uint8_t, 16> sub_format{};
};

// Flags of an output buffer.
inline constexpr uint32_t kWaveBufferDone = 0x1;      // free: the device is not playing it
inline constexpr uint32_t kWaveBufferPrepared = 0x2;  // prepared for the open device

// The header of one output buffer: where its data is, how long, and its state.
struct WaveBuffer {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t bytes_recorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
};

class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    // Output devices present now.
    virtual int DeviceCount() = 0;
    // The product name of device `id` (0 .. DeviceCount() - 1); empty when it cannot be read.
    virtual std::string DeviceName(int id) = 0;
    // Opens device `id` for `format`, with no notification (no callback, no event). False
    // when the device is missing or refuses the format. At most one device is open.
    virtual bool Open(int id, const WaveFormat& format) = 0;
    // Prepares `buffer` for the open device (sets kWaveBufferPrepared); false on refusal.
    virtual bool PrepareBuffer(WaveBuffer& buffer) = 0;
    // Undoes PrepareBuffer (clears kWaveBufferPrepared).
    virtual void UnprepareBuffer(WaveBuffer& buffer) = 0;
    // Stops playback at once (no buffer is left with the device).
    virtual void Reset() = 0;
    // Closes the open device.
    virtual void Close() = 0;
};

// No sound output at all: no device, every open refused.
class NoSoundOutput final : public SoundOutput {
  public:
    int DeviceCount() override { return 0; }
    std::string DeviceName(int) override { return {}; }
    bool Open(int, const WaveFormat&) override { return false; }
    bool PrepareBuffer(WaveBuffer&) override { return false; }
    void UnprepareBuffer(WaveBuffer&) override {}
    void Reset() override {}
    void Close() override {}
};

// The platform's sound output: wave-out on Windows, ALSA when the server is built with it,
// else NoSoundOutput.
std::unique_ptr<SoundOutput> MakePlatformSoundOutput();

}  // namespace zum::platform
