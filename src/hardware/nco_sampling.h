// NCO and sampling rate: the ADC clock the digitiser samples with and the word its
// numerically controlled oscillator mixes the wanted frequency down with.
//
// The sampling index depends on the frequency the NCO works at (below 30 MHz the receive
// frequency itself, above it the final IF) and comes from tblSamplingFreqRange: the first
// range whose FreqStop lies strictly above the frequency. The NCO word follows from that
// frequency and the ADC clock (AdcSampFreq). The output sample rates the engine works with
// are a different pair, reported by the driver.
//
// What it owns: the current sampling index (-1 when none has been chosen) and the NCO offset
// last set by CmdSetNcoOffset (the tuning copies it into the record; it takes no part in the
// NCO word). It fills the record's SampleRatePacket and NcoPacket and keeps AdcSampFreq and
// NcoFreq there. Callers: the tuning (SelectSamplingRate, BuildNcoPacket), the sweep
// configuration (ResetSamplingIndex), commands 32, 33 and 35; all hold EngineMutex (the
// 300 ms wait after a rate change is spent holding it). Nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/engine_hooks.h"
#include "hardware/record_control.h"
#include "platform/sleeper.h"
#include "store/settings_tables.h"

namespace zum::hardware {

inline constexpr uint32_t kSampleRateSettleMs = 300;

// The NCO word for `freq_hz` at ADC clock `adc_samp_freq_hz`: trunc(2^32 x F / clock + 0.5)
// in double precision, its low 32 bits; 0 while the clock is 0.
uint32_t NcoWord(double freq_hz, int32_t adc_samp_freq_hz);

class NcoSampling {
  public:
    // Every reference must outlive the control; the ranges are read at each call.
    NcoSampling(RecordControl& record, EngineHooks& engine, const store::SamplingFreqRanges& ranges,
                platform::Sleeper& sleeper);

    // Chooses the sampling index for `freq_hz` (the frequency the NCO works at; an error
    // result of the front-end tuning arrives sign-extended and finds no range): the first
    // range with freq < FreqStop; none (or no ranges) changes nothing. The index is stored;
    // when it differs from the previous one and the acquisition runs, the begin packet and
    // the sample-rate packet are sent (no end packet: the tuning's commit sends its own),
    // then a 300 ms wait, then AdcSampFreq = the range's SampFreqVal. A new index chosen
    // while the acquisition is stopped is kept but never sent, and AdcSampFreq keeps its
    // value, until ResetSamplingIndex forces the next choice out.
    void SelectSamplingRate(uint64_t freq_hz);

    // The tuning's NCO step: NcoFreq = `nco_freq_hz` and the NCO packet (selector 20 00 00)
    // from its template with the word for NcoFreq and AdcSampFreq. Nothing is sent.
    void BuildNcoPacket(double nco_freq_hz);

    // Command 35 (after its reply): BuildNcoPacket for `freq_hz`, the record dump, then the
    // NCO packet sent at once. The sent record is not updated, so the next commit compares
    // against the old word.
    void SetNcoFrequency(uint64_t freq_hz);

    int32_t SamplingIndex() const { return sampling_index_; }
    // Forgets the sampling index, so the next tuning sends its choice (the sweep
    // configuration).
    void ResetSamplingIndex() { sampling_index_ = -1; }

    // Command 32 stores the offset here, command 33 reads it back; 0 at start.
    int32_t NcoOffsetSetting() const { return nco_offset_setting_; }
    void SetNcoOffsetSetting(int32_t offset) { nco_offset_setting_ = offset; }

  private:
    RecordControl& record_;
    EngineHooks& engine_;
    const store::SamplingFreqRanges& ranges_;
    platform::Sleeper& sleeper_;

    int32_t sampling_index_ = -1;
    int32_t nco_offset_setting_ = 0;
};

}  // namespace zum::hardware
