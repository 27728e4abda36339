#include "audio/sound_card.h"

#include <algorithm>
#include <new>

namespace zum::audio {

WaveFormat OutputFormat(uint16_t format_tag) {
    WaveFormat f;
    f.format_tag = format_tag;
    f.channels = 2;
    f.samples_per_sec = kOutputSampleRate;
    f.avg_bytes_per_sec = kOutputSampleRate * 8;
    f.block_align = 8;
    f.bits_per_sample = 32;
    f.extra_size = 22;
    f.valid_bits_per_sample = 16;
    f.channel_mask = 3;  // front left, front right
    f.sub_format = kPcmSubFormat;
    return f;
}

SoundCard::SoundCard(SoundOutput& output, platform::Console& console)
    : output_(output), console_(console) {}

SoundCard::~SoundCard() {
    Shutdown();
}

void SoundCard::StartUp() {
    ListSoundDevices();
    PlanOutputBuffers(kOutputSampleRate, kOutputBufferSeconds, kOutputTotalSeconds);
    if (OpenSoundOutput(0) == -1) console_.Printf("Errore Apertura scheda audio\n");
}

void SoundCard::Shutdown() {
    if (open_) {
        output_.Reset();
        ReleaseOutputBuffers();
        output_.Close();
        open_ = false;
    }
    buffers_.clear();
}

void SoundCard::ListSoundDevices() {
    const int count = std::clamp(output_.DeviceCount(), 0, kMaxSoundDevices);
    device_names_.clear();
    for (int id = 0; id < count; ++id) {
        std::string name = output_.DeviceName(id);
        if (name.size() > kDeviceNameSlotBytes - 1) name.resize(kDeviceNameSlotBytes - 1);
        device_names_.push_back(std::move(name));
    }
    for (int id = 0; id < count; ++id)
        console_.Printf("Scheda Audio Id: %d, Name: %s\n", id,
                        device_names_[static_cast<size_t>(id)].c_str());
}

void SoundCard::PlanOutputBuffers(uint32_t rate, float buffer_seconds, float total_seconds) {
    const float rate_f = static_cast<float>(rate);
    const float size_f = rate_f * buffer_seconds * 2.0f * 4.0f;
    buffer_bytes_ = size_f > 0.0f ? static_cast<uint32_t>(size_f) : 0;
    const float count_f =
        buffer_bytes_ > 0 ? rate_f * total_seconds * 2.0f * 4.0f / static_cast<float>(buffer_bytes_)
                          : 0.0f;
    const auto count = count_f > 0.0f ? static_cast<size_t>(count_f) : 0;
    buffers_.clear();
    buffers_.resize(count);
}

int SoundCard::OpenSoundOutput(int device) {
    format_ = OutputFormat(kWaveFormatPcm);
    bool opened = output_.Open(device, format_);
    if (!opened) {
        format_.format_tag = kWaveFormatExtensible;
        opened = output_.Open(device, format_);
    }
    if (!opened) {
        open_ = false;
        return -1;
    }
    open_ = true;
    next_buffer_ = 0;
    PrepareOutputBuffers();  // nobody acts on its result: a missing buffer is never played
    return 0;
}

int SoundCard::PrepareOutputBuffers() {
    for (size_t i = 0; i < buffers_.size(); ++i) {
        auto buffer = std::unique_ptr<OutputBuffer>(new (std::nothrow) OutputBuffer);
        if (buffer)
            buffer->block.reset(new (std::nothrow) uint8_t[buffer_bytes_ + kBufferBlockExtraBytes]);
        if (!buffer || !buffer->block) return -1;
        WaveBuffer& h = buffer->header;
        h.data = buffer->block.get() + kWaveHeaderBytes;
        h.length = buffer_bytes_;
        h.bytes_recorded = 0;
        h.user = i;
        h.flags = kWaveBufferDone;
        output_.PrepareBuffer(h);
        h.flags |= kWaveBufferDone;  // preparation clears it; the buffer is free
        buffers_[i] = std::move(buffer);
    }
    return 0;
}

void SoundCard::ReleaseOutputBuffers() {
    for (auto& buffer : buffers_) {
        if (!buffer) continue;
        output_.UnprepareBuffer(buffer->header);
        buffer.reset();
    }
}

const WaveBuffer* SoundCard::Buffer(size_t index) const {
    if (index >= buffers_.size() || !buffers_[index]) return nullptr;
    return &buffers_[index]->header;
}

}  // namespace zum::audio
