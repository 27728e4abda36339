#include "protocol/sweep_requests.h"

#include "common/byte_order.h"
#include "protocol/frequency_word.h"

namespace zum::protocol {
namespace {

// The entries after the count at `count`; empty for a negative count or one whose words
// the payload does not hold.
std::vector<uint64_t> DecodeEntries(std::span<const uint8_t> payload, Field<int32_t> count,
                                    size_t words_offset) {
    if (payload.size() < words_offset) return {};
    const int32_t n = PayloadReader(payload).Get(count);
    if (n < 0 || static_cast<size_t>(n) > (payload.size() - words_offset) / 4) return {};
    std::vector<uint64_t> freqs(static_cast<size_t>(n));
    for (size_t i = 0; i < freqs.size(); ++i)
        freqs[i] = DecodeFrequencyWord(LoadLe32(payload.data() + words_offset + 4 * i));
    return freqs;
}

// The count and one word per entry; false when an entry has no word.
bool EncodeEntries(LeWriter<std::vector<uint8_t>>& out, const std::vector<uint64_t>& freqs_hz) {
    out.I32(static_cast<int32_t>(freqs_hz.size()));
    for (const uint64_t freq_hz : freqs_hz) {
        const auto word = EncodeFrequencyWord(freq_hz);
        if (!word) return false;
        out.U32(*word);
    }
    return true;
}

void DecodeHead(PayloadReader& in, TableHead& head) {
    using L = TableHeadLayout;
    head.OperatingMode = in.Get(L::OperatingMode);
    head.DetectorMask = in.Get(L::DetectorMask);
    head.FilterType = in.Get(L::FilterType);
    head.MeasTime = in.Get(L::MeasTime);
    head.RequestedAttenuation = in.Get(L::RequestedAttenuation);
    head.RfInput = in.Get(L::RfInput);
    head.RfOutput = in.Get(L::RfOutput);
}

void EncodeHead(LeWriter<std::vector<uint8_t>>& out, const TableHead& head) {
    out.U8(head.OperatingMode);
    out.U16(head.DetectorMask);
    out.U8(head.FilterType);
    out.U16(head.MeasTime);
    out.I32(head.RequestedAttenuation);
    out.U8(head.RfInput);
    out.U8(head.RfOutput);
}

}  // namespace

std::optional<SweepTableRequest> DecodeSweepTable(std::span<const uint8_t> payload) {
    using L = SweepTableLayout;
    PayloadReader in(payload);
    SweepTableRequest t;
    DecodeHead(in, t);
    t.GeneratorOn = in.Get(L::GeneratorOn);
    t.GeneratorMode = in.Get(L::GeneratorMode);
    t.GeneratorFreq = DecodeFrequencyWord(in.Get(L::GeneratorFreqWord));
    t.GeneratorLevel = in.Get(L::GeneratorLevel);
    t.CalBypass = in.Get(L::CalBypass);
    if (in.Short()) return std::nullopt;
    t.freqs_hz = DecodeEntries(payload, L::Count, L::kWordsOffset);
    return t;
}

std::optional<std::vector<uint8_t>> EncodeSweepTable(const SweepTableRequest& table) {
    const auto generator_word = EncodeFrequencyWord(table.GeneratorFreq);
    if (!generator_word) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(SweepTableLayout::kWordsOffset - kTagBytes + 4 * table.freqs_hz.size());
    LeWriter<std::vector<uint8_t>> out(bytes);
    EncodeHead(out, table);
    out.U8(table.GeneratorOn);
    out.U8(table.GeneratorMode);
    out.U32(*generator_word);
    out.F32(table.GeneratorLevel);
    out.U8(table.CalBypass);
    if (!EncodeEntries(out, table.freqs_hz)) return std::nullopt;
    return bytes;
}

std::optional<CalSweepTableRequest> DecodeCalSweepTable(std::span<const uint8_t> payload) {
    using L = CalSweepTableLayout;
    PayloadReader in(payload);
    CalSweepTableRequest t;
    DecodeHead(in, t);
    t.GeneratorLevel = in.Get(L::GeneratorLevel);
    t.CalGenLevel = in.Get(L::CalGenLevel);
    t.TablePreparation = in.Get(L::TablePreparation);
    t.CalVerifyOnly = in.Get(L::CalVerifyOnly);
    in.Get(L::Count);  // read below with the words; a table without it is short
    if (in.Short()) return std::nullopt;
    t.freqs_hz = DecodeEntries(payload, L::Count, L::kWordsOffset);
    return t;
}

std::optional<std::vector<uint8_t>> EncodeCalSweepTable(const CalSweepTableRequest& table) {
    std::vector<uint8_t> bytes;
    bytes.reserve(CalSweepTableLayout::kWordsOffset - kTagBytes + 4 * table.freqs_hz.size());
    LeWriter<std::vector<uint8_t>> out(bytes);
    EncodeHead(out, table);
    out.F32(table.GeneratorLevel);
    out.F32(table.CalGenLevel);
    out.U8(table.TablePreparation);
    out.U8(table.CalVerifyOnly);
    if (!EncodeEntries(out, table.freqs_hz)) return std::nullopt;
    return bytes;
}

}  // namespace zum::protocol
