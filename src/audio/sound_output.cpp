#include "audio/sound_output.h"

#if defined(ZUM_HAVE_ALSA)
#include "audio/alsa_sound_output.h"
#endif

namespace zum::audio {

std::unique_ptr<SoundOutput> MakePlatformSoundOutput() {
#if defined(ZUM_HAVE_ALSA)
    return std::make_unique<AlsaSoundOutput>();
#else
    return std::make_unique<NoSoundOutput>();
#endif
}

}  // namespace zum::audio
