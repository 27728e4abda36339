#include "client/sweep_records.h"

#include "client/client.h"
#include "common/byte_order.h"
#include "link/frame_codec.h"
#include "protocol/sweep_requests.h"

namespace zum::client {
namespace {

constexpr size_t kResultsHeadBytes = 12;

Error BadReply(const std::string& text) {
    return Error{ErrorKind::kBadReply, "results reply: " + text};
}

}  // namespace

int DetectorBit(std::string_view name) {
    for (size_t bit = 0; bit < kDetectorNames.size(); ++bit) {
        if (kDetectorNames[bit] == name) return static_cast<int>(bit);
    }
    return -1;
}

int ConfigurationOf(uint64_t freq_hz) {
    if (freq_hz < 150000) return 0;
    if (freq_hz < 30000000) return 1;
    return 2;
}

size_t MaxSweepEntries() {
    return (link::kMaxPayloadBytes - protocol::SweepTableLayout::kWordsOffset) / 4;
}

Result<std::vector<uint8_t>> EncodeSweepTableParameters(const SweepTable& table) {
    if (table.freqs_hz.size() > MaxSweepEntries()) {
        return Error{ErrorKind::kBadRequest, std::to_string(table.freqs_hz.size()) +
                                                 " sweep entries do not fit one request (at most " +
                                                 std::to_string(MaxSweepEntries()) + ")"};
    }
    const auto generator_word = EncodeFrequencyWord(table.generator_freq_hz);
    if (!generator_word) {
        return Error{ErrorKind::kBadRequest,
                     std::to_string(table.generator_freq_hz) + " Hz " + kFrequencyWordLimits};
    }
    // Refused with the first frequency that has no word, before the request is built.
    const auto words = EncodeFrequencyWords(table.freqs_hz);
    if (!words) return words.error();
    protocol::SweepTableRequest request;
    request.OperatingMode = table.operating_mode;
    request.DetectorMask = table.detector_mask;
    request.FilterType = table.filter_type;
    request.MeasTime = table.meas_time_ms;
    request.RequestedAttenuation = table.attenuation_db;
    request.RfInput = table.rf_input;
    request.RfOutput = table.rf_output;
    request.GeneratorOn = table.generator_on;
    request.GeneratorMode = table.generator_mode;
    request.GeneratorFreq = table.generator_freq_hz;
    request.GeneratorLevel = table.generator_level;
    request.CalBypass = table.cal_bypass;
    request.freqs_hz = table.freqs_hz;
    return *protocol::EncodeSweepTable(request);
}

size_t SweepRecordBytes(uint64_t freq_hz, uint16_t detector_mask) {
    size_t blocks = 0;
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        if (detector_mask & (1u << bit)) ++blocks;
    }
    return 8 + blocks * static_cast<size_t>(LayoutOf(freq_hz).bin_count) * 4;
}

Result<ResultsReply> ParseResultsReply(std::span<const uint8_t> payload,
                                       std::span<const uint64_t> freqs_hz, uint16_t detector_mask) {
    if (payload.size() < kResultsHeadBytes) {
        return BadReply(std::to_string(payload.size()) + " bytes, shorter than its 12-byte head");
    }
    ResultsReply reply;
    const uint32_t status_word = LoadLe32(payload.data());
    reply.status = static_cast<uint8_t>(status_word);
    reply.result_bytes = LoadLe32(payload.data() + 4);
    reply.automatic_attenuation_cnt = LoadLe32(payload.data() + 8);
    const std::span<const uint8_t> body = payload.subspan(kResultsHeadBytes);
    if (reply.result_bytes != body.size()) {
        return BadReply("announces " + std::to_string(reply.result_bytes) +
                        " result bytes but carries " + std::to_string(body.size()));
    }
    size_t at = 0;
    while (at < body.size()) {
        const size_t left = body.size() - at;
        if (left < 8) {
            return BadReply("record at byte " + std::to_string(at) + " has only " +
                            std::to_string(left) + " bytes");
        }
        SweepRecord record;
        record.sweep_pos = LoadLeI32(body.data() + at);
        if (record.sweep_pos < 0 || static_cast<size_t>(record.sweep_pos) >= freqs_hz.size()) {
            return BadReply("record at byte " + std::to_string(at) + " names entry " +
                            std::to_string(record.sweep_pos) + " of a table of " +
                            std::to_string(freqs_hz.size()));
        }
        const uint64_t freq_hz = freqs_hz[static_cast<size_t>(record.sweep_pos)];
        const size_t record_bytes = SweepRecordBytes(freq_hz, detector_mask);
        if (left < record_bytes) {
            return BadReply("record of entry " + std::to_string(record.sweep_pos) + " at byte " +
                            std::to_string(at) + " needs " + std::to_string(record_bytes) +
                            " bytes, " + std::to_string(left) + " left");
        }
        const auto bins = static_cast<size_t>(LayoutOf(freq_hz).bin_count);
        size_t field = at + 4;
        for (int bit = 0; bit < kDetectorCount; ++bit) {
            if (!(detector_mask & (1u << bit))) continue;
            std::vector<float>& levels = record.levels_db[static_cast<size_t>(bit)];
            levels.resize(bins);
            for (size_t i = 0; i < bins; ++i) levels[i] = LoadLeF32(body.data() + field + 4 * i);
            field += 4 * bins;
        }
        record.result_counter = LoadLe32(body.data() + field);
        reply.records.push_back(std::move(record));
        at += record_bytes;
    }
    return reply;
}

}  // namespace zum::client
