#include "platform/alsa_sound_output.h"

#include <alsa/asoundlib.h>

namespace zum::platform {
namespace {

// Sets the hardware parameters for `format`; false when the device refuses any of them.
bool SetFormat(snd_pcm_t* pcm, const WaveFormat& format) {
    if (format.bits_per_sample != 32 || format.channels == 0) return false;
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0) return false;
    const bool ok = snd_pcm_hw_params_any(pcm, params) >= 0 &&
                    snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_S32_LE) >= 0 &&
                    snd_pcm_hw_params_set_channels(pcm, params, format.channels) >= 0 &&
                    snd_pcm_hw_params_set_rate(pcm, params, format.samples_per_sec, 0) >= 0 &&
                    snd_pcm_hw_params(pcm, params) >= 0;
    snd_pcm_hw_params_free(params);
    return ok;
}

}  // namespace

AlsaSoundOutput::~AlsaSoundOutput() {
    Close();
}

int AlsaSoundOutput::DeviceCount() {
    devices_.clear();
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        const std::string ctl_name = "hw:" + std::to_string(card);
        if (snd_ctl_open(&ctl, ctl_name.c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* card_info = nullptr;
        snd_pcm_info_t* pcm_info = nullptr;
        if (snd_ctl_card_info_malloc(&card_info) >= 0 && snd_pcm_info_malloc(&pcm_info) >= 0 &&
            snd_ctl_card_info(ctl, card_info) >= 0) {
            const std::string card_name = snd_ctl_card_info_get_name(card_info);
            int device = -1;
            while (snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
                snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
                snd_pcm_info_set_subdevice(pcm_info, 0);
                snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
                if (snd_ctl_pcm_info(ctl, pcm_info) < 0) continue;  // no playback
                devices_.push_back(
                    Device{card, device,
                           std::string(snd_pcm_info_get_name(pcm_info)) + " (" + card_name + ")"});
            }
        }
        if (pcm_info != nullptr) snd_pcm_info_free(pcm_info);
        if (card_info != nullptr) snd_ctl_card_info_free(card_info);
        snd_ctl_close(ctl);
    }
    return static_cast<int>(devices_.size());
}

std::string AlsaSoundOutput::DeviceName(int id) {
    if (id < 0 || static_cast<size_t>(id) >= devices_.size()) return {};
    return devices_[static_cast<size_t>(id)].name;
}

bool AlsaSoundOutput::Open(int id, const WaveFormat& format) {
    if (pcm_ != nullptr) return false;
    if (devices_.empty()) DeviceCount();
    if (id < 0 || static_cast<size_t>(id) >= devices_.size()) return false;
    const Device& d = devices_[static_cast<size_t>(id)];
    const char* layer = format.format_tag == kWaveFormatExtensible ? "plughw:" : "hw:";
    const std::string name = layer + std::to_string(d.card) + "," + std::to_string(d.device);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return false;
    if (!SetFormat(pcm, format)) {
        snd_pcm_close(pcm);
        return false;
    }
    pcm_ = pcm;
    return true;
}

bool AlsaSoundOutput::PrepareBuffer(WaveBuffer& buffer) {
    if (pcm_ == nullptr) return false;
    buffer.flags |= kWaveBufferPrepared;
    return true;
}

void AlsaSoundOutput::UnprepareBuffer(WaveBuffer& buffer) {
    buffer.flags &= ~kWaveBufferPrepared;
}

void AlsaSoundOutput::Reset() {
    if (pcm_ != nullptr) snd_pcm_drop(pcm_);
}

void AlsaSoundOutput::Close() {
    if (pcm_ == nullptr) return;
    snd_pcm_close(pcm_);
    pcm_ = nullptr;
}

}  // namespace zum::platform
