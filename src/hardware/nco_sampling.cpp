/*
 * Turns a frequency into two receiver settings, the ADC sampling range and the 32-bit NCO word, by
 * filling packets inside the current record. The word is computed from the ADC clock held in that
 * record, so a rate choice has to come before the NCO packet is built. The chosen index outlives
 * each call and decides whether the rate is sent again.
 */
#include "hardware/nco_sampling.h"

#include "hardware/receiver_packets.h"

namespace zum::hardware {

uint32_t NcoWord(double freq_hz, int32_t adc_samp_freq_hz) {
    if (adc_samp_freq_hz == 0) return 0;
    // At a quarter of the clock this gives 0x40000000; at 1.25 times the clock the low 32 bits are
    // the same.
    return PacketWordOf(4294967296.0 * freq_hz / static_cast<double>(adc_samp_freq_hz) + 0.5);
}

NcoSampling::NcoSampling(RecordControl& record, EngineHooks& engine,
                         const store::SamplingFreqRanges& ranges, platform::Sleeper& sleeper)
    : record_(record), engine_(engine), ranges_(ranges), sleeper_(sleeper) {}

void NcoSampling::SelectSamplingRate(uint64_t freq_hz) {
    const store::SamplingFreqRange* range = nullptr;
    for (const store::SamplingFreqRange& candidate : ranges_) {
        if (freq_hz < candidate.FreqStop) {
            range = &candidate;
            break;
        }
    }
    if (range == nullptr) return;

    const int32_t previous = sampling_index_;
    sampling_index_ = range->SampFreqIdx;
    if (sampling_index_ == previous || engine_.AcquisitionStopped()) return;

    ReceiverRecord& current = record_.Current();
    record_.SendUpdateBegin();
    const auto packet = current.SampleRatePacket();
    WritePacketTemplate(PacketKind::kSampleRate, packet);
    SetDataWord(packet, static_cast<uint32_t>(range->SampFreqIdx));
    record_.SendPacket(packet);
    sleeper_.SleepMs(kSampleRateSettleMs);
    // Stored only after the send and the wait; BuildNcoPacket reads it as the divisor of its word.
    current.SetAdcSampFreq(range->SampFreqVal);
}

void NcoSampling::BuildNcoPacket(double nco_freq_hz) {
    ReceiverRecord& current = record_.Current();
    current.SetNcoFreq(nco_freq_hz);
    const auto packet = current.NcoPacket();
    WritePacketTemplate(PacketKind::kNco, packet);
    SetDataWord(packet, NcoWord(nco_freq_hz, current.AdcSampFreq()));
}

void NcoSampling::SetNcoFrequency(uint64_t freq_hz) {
    BuildNcoPacket(static_cast<double>(freq_hz));
    record_.DumpCurrentRecord();
    record_.SendPacket(record_.Current().NcoPacket());
}

}  // namespace zum::hardware
