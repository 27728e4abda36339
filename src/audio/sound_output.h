// The sound output as the audio subsystem names it: the platform's interface and records
// (platform/sound_output.h), where the device calls live.
#pragma once

#include "platform/sound_output.h"

namespace zum::audio {

using platform::kPcmSubFormat;
using platform::kWaveBufferDone;
using platform::kWaveBufferPrepared;
using platform::kWaveFormatExtensible;
using platform::kWaveFormatPcm;
using platform::MakePlatformSoundOutput;
using platform::NoSoundOutput;
using platform::SoundOutput;
using platform::WaveBuffer;
using platform::WaveFormat;

}  // namespace zum::audio
