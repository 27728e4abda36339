#include "hardware/preselector.h"

#include <cmath>

#include "hardware/receiver_packets.h"

namespace zum::hardware {
namespace {

FilterDacValues ValuesOf(const store::FilterDacRecord& row) {
    return {row.Dac_B, row.Dac_C, row.Dac_D};
}

// lo + (hi - lo) x (freq - f_lo) / (f_hi - f_lo) in single precision, made positive and
// truncated. The frequency differences are taken in 64-bit integers first: f_hi > freq >
// f_lo holds there, so the divisor is never 0, even where both frequencies round to the
// same single.
uint16_t Blend(uint16_t lo, uint16_t hi, uint64_t freq_hz, uint64_t f_lo, uint64_t f_hi) {
    const float value = static_cast<float>(static_cast<int32_t>(hi) - static_cast<int32_t>(lo)) *
                            static_cast<float>(freq_hz - f_lo) / static_cast<float>(f_hi - f_lo) +
                        static_cast<float>(lo);
    return static_cast<uint16_t>(std::fabs(value));
}

}  // namespace

FilterDacValues InterpolateFilterDacs(const store::FilterDacTable& table, uint64_t freq_hz) {
    const auto& rows = table.rows;
    for (int i = 0; i < store::kFilterDacSlots; ++i) {
        const store::FilterDacRecord& row = rows[i];
        if (row.FreqIn == 0) return i == 0 ? FilterDacValues{} : ValuesOf(rows[i - 1]);
        if (freq_hz > row.FreqIn) continue;
        if (i == 0 || freq_hz == row.FreqIn) return ValuesOf(row);
        const store::FilterDacRecord& lo = rows[i - 1];
        return {Blend(lo.Dac_B, row.Dac_B, freq_hz, lo.FreqIn, row.FreqIn),
                Blend(lo.Dac_C, row.Dac_C, freq_hz, lo.FreqIn, row.FreqIn),
                Blend(lo.Dac_D, row.Dac_D, freq_hz, lo.FreqIn, row.FreqIn)};
    }
    return ValuesOf(rows[store::kFilterDacSlots - 1]);
}

Preselector::Preselector(RecordControl& record, AcquisitionDriver& driver, EngineHooks& engine,
                         const store::GeneralParams& params,
                         const store::FilterDacTable& filter_dacs)
    : record_(record),
      driver_(driver),
      engine_(engine),
      params_(params),
      filter_dacs_(filter_dacs) {}

FilterDacValues Preselector::InterpolateFilterDacs(uint64_t freq_hz) const {
    return hardware::InterpolateFilterDacs(filter_dacs_, freq_hz);
}

void Preselector::SendGainByte(uint8_t gain_byte) {
    uint8_t byte = gain_byte;
    int32_t length = 0;
    driver_.Cmd_ExtIO(kExtIoGain, &byte, &length);
}

void Preselector::BuildFilterAttenPacket(uint64_t freq_hz) {
    ReceiverRecord& current = record_.Current();
    const auto packet = current.FilterAttenPacket();
    WritePacketTemplate(PacketKind::kFilterAtten, packet);

    uint32_t word = 0;
    const int32_t band = engine_.CurrentBandIndex();
    if (band >= 0 && band <= 6) word |= 0x0C000000u | (0x00010000u << band);

    uint32_t attenuator_code = 3;  // 3 = 0 dB, 2 = 10 dB, 1 = 20 dB, 0 = 30 dB
    const int32_t level = applied_attenuation_db_;
    if (freq_hz >= kConversionPathFromHz) {
        // The preamplifier itself sits in the front end (port-0 bit 7, set by the tuning);
        // here -10 and 0 both leave the attenuator at 0 dB.
        SendGainByte(params_.VhfGainByte);
        switch (level) {
            case 10:
                attenuator_code = 2;
                break;
            case 20:
                attenuator_code = 1;
                break;
            case 30:
                attenuator_code = 0;
                break;
            default:
                attenuator_code = 3;
                break;
        }
        if (level == 30) {
            record_.Vhf30db().Arm();
        } else {
            record_.Vhf30db().Clear();
        }
    } else if (level == kAttenuationPreamp) {
        SendGainByte(1);
        attenuator_code = 3;
    } else if (level == 10) {
        SendGainByte(0);
        attenuator_code = 2;
    } else {
        SendGainByte(0);
        attenuator_code = level == 20 ? 1 : level == 30 ? 0 : 3;
    }
    word |= attenuator_code << 28;
    SetFilterWord(packet, word);
    current.SetFilterShiftWord(word);
}

bool Preselector::IncreaseAttenuation() {
    int32_t next = 0;
    switch (applied_attenuation_db_) {
        case kAttenuationPreamp:
            next = 0;
            break;
        case 0:
            next = 10;
            break;
        case 10:
            next = 20;
            break;
        case 20:
            next = 30;
            break;
        default:
            // 30, or a level outside the ladder (the sweep table accepts any value): no step.
            return false;
    }
    applied_attenuation_db_ = next;
    engine_.SelectCalTable(next);
    BuildFilterAttenPacket(record_.Current().RequestedFreq());
    record_.CommitChanges();
    return true;
}

void Preselector::BuildPathPacket(bool conversion_path) {
    const auto packet = record_.Current().PathSelectPacket();
    WritePacketTemplate(PacketKind::kPathSelect, packet);
    SetPathData(packet, path_code_, conversion_path);
}

void Preselector::SelectPathCode(int32_t selection) {
    path_code_ = selection >= 0 && selection <= 4 ? kInitialPathCode + 0x100 * selection : 0;
    // The conversion-path bit follows the frequency the NCO works at here, not the receive
    // frequency: the record's TuningFreq as it stands.
    BuildPathPacket(record_.Current().TuningFreq() >= kConversionPathFromHz);
    record_.SendPacket(record_.Current().PathSelectPacket());
    record_.CopyCurrentToSent();
}

}  // namespace zum::hardware
