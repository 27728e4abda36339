#include "platform/wave_out_sound_output.h"

// windows.h first: the multimedia headers build on its types.
// clang-format off
#include <windows.h>
#include <mmreg.h>
#include <mmsystem.h>
// clang-format on

#include <cstring>

#include "platform/windows_errors.h"

namespace zum::platform {

struct WaveOutSoundOutput::SystemHeader {
    WAVEHDR header{};
};

namespace {

HWAVEOUT AsDevice(void* device) {
    return static_cast<HWAVEOUT>(device);
}

}  // namespace

WaveOutSoundOutput::WaveOutSoundOutput() = default;

WaveOutSoundOutput::~WaveOutSoundOutput() {
    Close();
}

int WaveOutSoundOutput::DeviceCount() {
    return static_cast<int>(waveOutGetNumDevs());
}

std::string WaveOutSoundOutput::DeviceName(int id) {
    if (id < 0) return {};
    WAVEOUTCAPSW caps{};
    if (waveOutGetDevCapsW(static_cast<UINT_PTR>(id), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return {};
    return Utf8FromWide(caps.szPname);
}

bool WaveOutSoundOutput::Open(int id, const WaveFormat& format) {
    if (device_ != nullptr || id < 0) return false;
    WAVEFORMATEXTENSIBLE record{};
    record.Format.wFormatTag = format.format_tag;
    record.Format.nChannels = format.channels;
    record.Format.nSamplesPerSec = format.samples_per_sec;
    record.Format.nAvgBytesPerSec = format.avg_bytes_per_sec;
    record.Format.nBlockAlign = format.block_align;
    record.Format.wBitsPerSample = format.bits_per_sample;
    record.Format.cbSize = format.extra_size;
    record.Samples.wValidBitsPerSample = format.valid_bits_per_sample;
    record.dwChannelMask = format.channel_mask;
    static_assert(sizeof record.SubFormat == 16);
    std::memcpy(&record.SubFormat, format.sub_format.data(), 16);
    HWAVEOUT device = nullptr;
    if (waveOutOpen(&device, static_cast<UINT>(id), &record.Format, 0, 0, CALLBACK_NULL) !=
        MMSYSERR_NOERROR)
        return false;
    device_ = device;
    return true;
}

bool WaveOutSoundOutput::PrepareBuffer(WaveBuffer& buffer) {
    if (device_ == nullptr) return false;
    auto system = std::make_unique<SystemHeader>();
    WAVEHDR& h = system->header;
    h.lpData = reinterpret_cast<LPSTR>(buffer.data);
    h.dwBufferLength = buffer.length;
    h.dwBytesRecorded = buffer.bytes_recorded;
    h.dwUser = buffer.user;
    h.dwFlags = 0;
    if (waveOutPrepareHeader(AsDevice(device_), &h, sizeof h) != MMSYSERR_NOERROR) return false;
    buffer.flags = (buffer.flags & ~kWaveBufferDone) | kWaveBufferPrepared;
    headers_[&buffer] = std::move(system);
    return true;
}

void WaveOutSoundOutput::UnprepareBuffer(WaveBuffer& buffer) {
    const auto it = headers_.find(&buffer);
    if (it != headers_.end()) {
        if (device_ != nullptr)
            waveOutUnprepareHeader(AsDevice(device_), &it->second->header, sizeof(WAVEHDR));
        headers_.erase(it);
    }
    buffer.flags &= ~kWaveBufferPrepared;
}

void WaveOutSoundOutput::Reset() {
    if (device_ != nullptr) waveOutReset(AsDevice(device_));
}

void WaveOutSoundOutput::Close() {
    if (device_ == nullptr) return;
    waveOutReset(AsDevice(device_));
    for (auto& [buffer, system] : headers_)
        waveOutUnprepareHeader(AsDevice(device_), &system->header, sizeof(WAVEHDR));
    headers_.clear();
    waveOutClose(AsDevice(device_));
    device_ = nullptr;
}

}  // namespace zum::platform
