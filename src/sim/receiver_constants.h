// Nominal figures of the simulated receiver's hardware.
//
// The simulated digitiser (receiver_path, sim_digitiser) models the receiver with these
// numbers, and the default hardware description of the settings database (data/seed.sql)
// describes the same receiver: its level offset, calibration tables, frequency plan,
// sampling-rate ranges and tracking-generator calibration are written from them, so that a
// tone of L dBuV reads L dBuV on a new installation. seed_consistency_test checks the two
// against each other; change them together.
#pragma once

#include <array>
#include <cstdint>

namespace zum::sim {

// Level at the antenna input, in dBuV, of a sine whose RMS value drives the ADC to full
// scale with 0 dB of attenuation and no preamplifier. The digitiser delivers that sine as
// a complex exponential of amplitude 1.0, so the database's LevelOffset is this value.
inline constexpr double kFullScaleLevelDbuv = 110.0;

// The step attenuator: packet code 3, 2, 1, 0 take away 0, 10, 20, 30 dB. The calibration
// tables of 10, 20 and 30 dB give exactly that back.
inline constexpr std::array<double, 4> kAttenuationByCodeDb = {30.0, 20.0, 10.0, 0.0};
// Gain of the preamplifier; its calibration table takes it away again.
inline constexpr double kPreamplifierGainDb = 10.0;
// Noise figure of the preamplifier alone; the receiver's noise figure with it in follows
// from Friis' formula.
inline constexpr double kPreamplifierNoiseFigureDb = 3.0;

// ADC clock of each sampling index (the database's tblSamplingFreqRange gives the index for
// an NCO frequency and the same clock as SampFreqVal). Every clock is an integer multiple
// of the 6.144 MHz output rate. An index outside the table leaves the clock as it was.
inline constexpr std::array<double, 4> kAdcClockByIndexHz = {122.88e6, 110.592e6, 98.304e6,
                                                             135.168e6};
// Clock of the ADC before the first sampling-rate packet.
inline constexpr int kPowerOnSamplingIndex = 0;

// Conversion path from 30 MHz: the synthesizer's first LO sits above the input (high side,
// so the spectrum comes out inverted and the plan sets SWAP_IQ), the first IF filter is
// centred on 400 MHz, and a fixed second LO brings it to the 21.4 MHz at which the NCO
// works. The path has no gain of its own: every plan row's Offset is 0.
inline constexpr double kFirstIfHz = 400.0e6;
inline constexpr double kFirstIfHalfBandwidthHz = 5.0e6;
inline constexpr double kSecondLoHz = 378.6e6;
inline constexpr double kConversionGainDb = 0.0;

// Tracking generator below 30 MHz: a DDS clocked at 368.64 MHz whose amplitude code 0x2000
// gives 90 dBuV at low frequencies, falling off with sin(x)/x towards its clock; the
// database's tracking calibration (CalibLevel at CalibRefLevel 8192) follows that curve.
inline constexpr double kDdsClockHz = 368.64e6;
inline constexpr double kDdsReferenceLevelDbuv = 90.0;
inline constexpr uint16_t kDdsReferenceAmplitude = 0x2000;

// Thermal noise at 290 K in 50 ohm (-174 dBm/Hz), the floor the noise figure adds to.
inline constexpr double kThermalNoiseDbuvPerHz = -67.0;

// The 30 MHz border between the direct-sampling input and the conversion path.
inline constexpr double kConversionPathStartHz = 30.0e6;

}  // namespace zum::sim
