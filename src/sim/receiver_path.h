// The simulated receiver's analogue path and down-converter: from the antenna socket to the
// digitiser's complex baseband, for the settings the server has made.
//
// ReceiverPath takes the digitiser's registers and what the simulated front end decoded,
// and answers where a signal at the antenna input lands in the baseband and with what gain;
// BuildBasebandPlan applies it to every signal of the scene (tones, the tracking DDS, the
// outside generator, impulse trains, antenna and receiver noise) and says how hard the ADC
// is driven. The simulated digitiser's block thread calls both for every block; tests call
// them directly. The model, in order along the signal:
//
//   direct-sampling input (path packet without the conversion bit): the antenna through the
//     HF filter bank (seven bands; a selected filter passes its band and a guard either
//     side, anything else is rejected by 70 dB), the step attenuator and the preamplifier
//     (code 29 bit 0) to the ADC;
//   conversion input: the antenna through the preselector section the port expander's
//     switches select (rejection 60 dB outside it), the preamplifier (port 0 bit 7 low),
//     the first mixer with the synthesizer's LO above the input, the first IF filter
//     (400 MHz +- 5 MHz, 80 dB outside), the fixed second LO and the step attenuator to the
//     ADC. Without a front end, with the synthesizer unlocked or with the converter's
//     outputs off (port 1 bits 5 and 6), this input carries no signal;
//   the ADC samples at the clock of the sampling index; the NCO mixes its word's frequency
//     to zero; the decimating filter passes +- half the output rate (the low rate while
//     bit 27 of the mode word is set) and nothing beyond; code 17 exchanges I and Q.
//   a path code other than the antenna's selects an input with nothing on it.
// Every path adds the analogue ripple of the scene and the receiver's own noise (kTB plus a
// noise figure that grows with the attenuation and shrinks with the preamplifier).
#pragma once

#include <cstdint>

#include "sim/baseband_synthesiser.h"
#include "sim/digitiser_registers.h"
#include "sim/front_end_state.h"
#include "sim/scene.h"

namespace zum::sim {

// How hard the ADC is driven, in units of its full-scale peak (above 1.0 it clips).
struct AdcDrive {
    // Worst-case peak of the continuous signals: the sum of every sine's peak plus four
    // times the RMS of the noise in the analogue bandwidth.
    double continuous_peak = 0.0;
    // Peak of one impulse of the strongest train after the analogue bandwidth (2 x area x
    // bandwidth); reached only in blocks that hold an impulse.
    double impulse_peak = 0.0;
};

class ReceiverPath {
  public:
    // `front_end` null: no front end is attached.
    ReceiverPath(const DigitiserRegisters& registers, const FrontEndAnalogState* front_end,
                 double ripple_db, double ripple_period_hz);

    // Whether the selected input carries the antenna at all.
    bool Live() const { return live_; }
    bool ConversionPath() const { return conversion_; }
    // Gain in dB from the antenna input to the ADC for a signal at `freq_hz` (filters,
    // attenuator, preamplifier, conversion, ripple); only meaningful when Live().
    double GainDb(double freq_hz) const;
    // Frequency at the ADC input of an antenna signal at `freq_hz` (the IF on the
    // conversion path, where a higher input gives a lower IF).
    double AdcFrequencyHz(double freq_hz) const;
    // The antenna frequency that lands at zero in the baseband, and whether the spectrum
    // reaches the baseband turned over (before any I/Q exchange).
    double CentreFrequencyHz() const;
    bool Inverted() const { return conversion_; }
    // Bandwidth of the analogue path ahead of the ADC around CentreFrequencyHz().
    double AnalogBandwidthHz() const;
    // Gain of the attenuator and preamplifier alone, and the receiver's noise figure with
    // them, for a receiver whose noise figure is `noise_figure_db` at 0 dB without the
    // preamplifier.
    double NetGainDb() const;
    double NoiseFigureDb(double noise_figure_db) const;

    double NcoFrequencyHz() const { return nco_hz_; }
    double AdcClockHz() const { return adc_clock_hz_; }
    double AttenuationDb() const { return attenuation_db_; }
    bool Preamplifier() const { return preamplifier_; }
    double FirstLoHz() const { return first_lo_hz_; }

  private:
    double FilterGainDb(double freq_hz) const;

    bool conversion_ = false;
    bool live_ = false;
    double attenuation_db_ = 0.0;
    bool preamplifier_ = false;
    uint8_t hf_filters_ = 0;  // selected HF filters, 0 when the bank is out
    int preselector_section_ = -1;
    double first_lo_hz_ = 0.0;
    double nco_hz_ = 0.0;
    double adc_clock_hz_ = 0.0;
    double ripple_db_ = 0.0;
    double ripple_period_hz_ = 1.0;
};

// Fills `plan` for one block (clearing it first, keeping its storage) from the scene, the
// outside generator and the tracking DDS as the registers set it, and reports the ADC
// drive. `high_rate_hz` and `low_rate_hz` are the digitiser's two output rates.
void BuildBasebandPlan(const ReceiverPath& path, const DigitiserRegisters& registers,
                       const SceneDescription& scene, const OutsideGeneratorState& generator,
                       double high_rate_hz, double low_rate_hz, BasebandPlan& plan,
                       AdcDrive& drive);

// Level in dBuV of the tracking DDS at the antenna input for a frequency word and a 14-bit
// amplitude code (no signal: -infinity).
double DdsLevelDbuv(double freq_hz, uint16_t amplitude);

}  // namespace zum::sim
