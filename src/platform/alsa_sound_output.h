// The sound output over ALSA: the playback devices of the sound cards, in card and device
// order, opened for interleaved 32-bit stereo at the format's rate.
//
// The two format attempts of the sound card map onto ALSA as a strict and a lenient open:
// the plain PCM tag opens the hardware device itself ("hw:C,D"), which must take the format
// as it stands; the extensible tag (whose 16 valid bits in 32-bit containers no ALSA format
// describes) opens it through the plug layer ("plughw:C,D"), which converts what the card
// lacks. Both open without blocking, so a device in use by another program fails at once
// instead of holding up start-up. ALSA needs no buffer preparation: preparing only marks
// the buffer. Built only when ALSA is found. Main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/sound_output.h"

struct _snd_pcm;

namespace zum::platform {

class AlsaSoundOutput final : public SoundOutput {
  public:
    AlsaSoundOutput() = default;
    ~AlsaSoundOutput() override;
    AlsaSoundOutput(const AlsaSoundOutput&) = delete;
    AlsaSoundOutput& operator=(const AlsaSoundOutput&) = delete;

    // Lists the cards' playback devices afresh.
    int DeviceCount() override;
    std::string DeviceName(int id) override;
    bool Open(int id, const WaveFormat& format) override;
    bool PrepareBuffer(WaveBuffer& buffer) override;
    void UnprepareBuffer(WaveBuffer& buffer) override;
    void Reset() override;
    void Close() override;

  private:
    struct Device {
        int card = 0;
        int device = 0;
        std::string name;  // "<device name> (<card name>)"
    };
    std::vector<Device> devices_;
    _snd_pcm* pcm_ = nullptr;
};

}  // namespace zum::platform
