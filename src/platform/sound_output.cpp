#include "platform/sound_output.h"

#if defined(_WIN32)
#include "platform/wave_out_sound_output.h"
#elif defined(ZUM_HAVE_ALSA)
#include "platform/alsa_sound_output.h"
#endif

namespace zum::platform {

std::unique_ptr<SoundOutput> MakePlatformSoundOutput() {
#if defined(_WIN32)
    return std::make_unique<WaveOutSoundOutput>();
#elif defined(ZUM_HAVE_ALSA)
    return std::make_unique<AlsaSoundOutput>();
#else
    return std::make_unique<NoSoundOutput>();
#endif
}

}  // namespace zum::platform
