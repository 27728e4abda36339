#include "audio/wav_header.h"

#include <cstring>

#include "common/byte_order.h"

namespace zum::audio {
namespace {

void PutId(RecordingHeader& header, size_t offset, const char (&id)[5]) {
    std::memcpy(header.data() + offset, id, 4);  // the four characters, no terminator
}

void PutTime(uint8_t* p, const RecordingTime& t) {
    const uint16_t values[8] = {t.year, t.month,  t.day_of_week, t.day,
                                t.hour, t.minute, t.second,      t.milliseconds};
    for (size_t i = 0; i < 8; ++i) StoreLe16(p + 2 * i, values[i]);
}

}  // namespace

RecordingTime CurrentUtcTime() {
    return platform::ReadUtcClock();
}

RecordingHeader BuildRecordingHeader(float sample_rate_hz, const RecordingTime& start_time,
                                     uint32_t centre_freq_hz) {
    RecordingHeader h{};
    // Chunk identifiers and fixed sizes.
    PutId(h, 0, "RIFF");
    PutId(h, 8, "WAVE");
    PutId(h, 12, "fmt ");
    StoreLe32(h.data() + 16, 16);
    PutId(h, 36, "auxi");
    StoreLe32(h.data() + 40, 164);
    PutId(h, 208, "tesk");
    StoreLe32(h.data() + 212, 92);
    h[271] = 1;
    PutId(h, 308, "data");

    // Format: PCM, two channels (I, Q) of 24 bits at the sample rate.
    const uint32_t rate = sample_rate_hz > 0.0f ? static_cast<uint32_t>(sample_rate_hz) : 0;
    StoreLe16(h.data() + 20, 1);
    StoreLe16(h.data() + 22, 2);
    StoreLe32(h.data() + kSampleRateOffset, rate);
    StoreLe32(h.data() + 28, kRecordingFrameBytes * rate);
    StoreLe16(h.data() + 32, kRecordingFrameBytes);
    StoreLe16(h.data() + 34, 24);

    PutTime(h.data() + kStartTimeOffset, start_time);
    StoreLe32(h.data() + kCentreFreqOffset, centre_freq_hz);
    return h;
}

void SetRecordingDataSize(RecordingHeader& header, uint32_t data_bytes) {
    StoreLe32(header.data() + kRiffSizeOffset,
              static_cast<uint32_t>(kRecordingHeaderBytes - 8) + data_bytes);
    StoreLe32(header.data() + kDataSizeOffset, data_bytes);
}

}  // namespace zum::audio
