// The sound card output: the first output device, opened at the end of start-up for 62 500 Hz
// stereo in 32-bit containers, with a ring of 101 output buffers of 24 576 bytes (about 49 ms
// each, 5 s in all), and closed again by the orderly stop.
//
// What it owns: the device list (at most 10 names of up to 31 characters), the format
// record, the buffer plan (size, count, the buffers) and the open state with the index of
// the next buffer to fill. Nothing in the system produces audio yet, so no buffer is ever
// handed to the device: it stays open and silent. It works over a SoundOutput (the
// platform's, or a test's fake); without any device the open fails, start-up prints
// "Errore Apertura scheda audio\n" and goes on.
//
// Core calls StartUp as the last device step of start-up and Shutdown in the orderly stop. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_output.h"
#include "platform/console.h"

namespace zum::audio {

inline constexpr int kMaxSoundDevices = 10;
inline constexpr size_t kDeviceNameSlotBytes = 32;  // the name and its terminator
inline constexpr uint32_t kOutputSampleRate = 62500;
inline constexpr float kOutputBufferSeconds = 0.049152f;
inline constexpr float kOutputTotalSeconds = 5.0f;
// The wave header at the start of each buffer's memory block, and what the block holds
// beyond the data area (the header and 4 bytes of slack after the data).
inline constexpr uint32_t kWaveHeaderBytes = 48;
inline constexpr uint32_t kBufferBlockExtraBytes = 52;

// The format record of one open attempt: `format_tag` kWaveFormatPcm or
// kWaveFormatExtensible, the other fields as the device is always asked for.
WaveFormat OutputFormat(uint16_t format_tag);

class SoundCard {
  public:
    // `output` and `console` must outlive the sound card.
    SoundCard(SoundOutput& output, platform::Console& console);
    // Shutdown, if the orderly stop has not run it.
    ~SoundCard();
    SoundCard(const SoundCard&) = delete;
    SoundCard& operator=(const SoundCard&) = delete;

    // At start-up: ListSoundDevices, PlanOutputBuffers (62 500, 0.049152, 5) and
    // OpenSoundOutput (0); "Errore Apertura scheda audio\n" when the open fails.
    void StartUp();
    // The orderly stop: with the device open, reset it, release the buffers, close it; then
    // the pointer array goes.
    void Shutdown();

    // Counts the output devices, keeps the names of the first 10, and prints
    // "Scheda Audio Id: %d, Name: %s\n" for each.
    void ListSoundDevices();
    // Buffer size = rate x buffer seconds x 2 x 4 bytes and count = rate x total seconds x
    // 2 x 4 / size, both in single precision and truncated; allocates the (empty) pointer
    // array of `count` entries.
    void PlanOutputBuffers(uint32_t rate, float buffer_seconds, float total_seconds);
    // Opens `device`: the format with the plain PCM tag, then with the extensible tag; 0
    // when either was taken (next buffer 0, the buffers prepared), -1 when neither.
    int OpenSoundOutput(int device);
    // Allocates and prepares every planned buffer: data after the 48-byte header, length the
    // buffer size, user value its index, done again after preparation (free). -1 when an
    // allocation fails (the buffers made so far stay).
    int PrepareOutputBuffers();
    // Unprepares and frees every buffer that exists.
    void ReleaseOutputBuffers();

    const std::vector<std::string>& DeviceNames() const { return device_names_; }
    bool IsOpen() const { return open_; }
    // The format the device was opened with (the last one tried when the open failed).
    const WaveFormat& Format() const { return format_; }
    uint32_t BufferBytes() const { return buffer_bytes_; }
    uint32_t BufferCount() const { return static_cast<uint32_t>(buffers_.size()); }
    // Buffer `index`'s header, or null when that buffer does not exist.
    const WaveBuffer* Buffer(size_t index) const;
    uint32_t NextBuffer() const { return next_buffer_; }

  private:
    // One output buffer: its memory block (header room, data, slack) and its header. The
    // header fields are kept beside the block rather than stored in its first 48 bytes:
    // the platform binding takes them as a record, and the block keeps the room a binding
    // that wants the header in place needs.
    struct OutputBuffer {
        std::unique_ptr<uint8_t[]> block;
        WaveBuffer header;
    };

    SoundOutput& output_;
    platform::Console& console_;
    std::vector<std::string> device_names_;
    WaveFormat format_{};
    bool open_ = false;
    uint32_t next_buffer_ = 0;
    uint32_t buffer_bytes_ = 0;
    std::vector<std::unique_ptr<OutputBuffer>> buffers_;  // the pointer array
};

}  // namespace zum::audio
