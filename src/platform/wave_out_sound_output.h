// The sound output over the Windows wave-out API: the system's output devices in its order,
// opened with the format record as it stands (the plain PCM tag, then the extensible one),
// without notification. Each prepared buffer has a system header of its own, kept here from
// PrepareBuffer to UnprepareBuffer and pointing at the buffer's data. Main thread only.
#pragma once

#include <map>
#include <memory>

#include "platform/sound_output.h"

namespace zum::platform {

class WaveOutSoundOutput final : public SoundOutput {
  public:
    WaveOutSoundOutput();
    ~WaveOutSoundOutput() override;
    WaveOutSoundOutput(const WaveOutSoundOutput&) = delete;
    WaveOutSoundOutput& operator=(const WaveOutSoundOutput&) = delete;

    int DeviceCount() override;
    std::string DeviceName(int id) override;
    bool Open(int id, const WaveFormat& format) override;
    bool PrepareBuffer(WaveBuffer& buffer) override;
    void UnprepareBuffer(WaveBuffer& buffer) override;
    void Reset() override;
    void Close() override;

  private:
    struct SystemHeader;
    void* device_ = nullptr;  // the open device's handle
    std::map<const WaveBuffer*, std::unique_ptr<SystemHeader>> headers_;
};

}  // namespace zum::platform
