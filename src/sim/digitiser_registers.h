// The simulated digitiser's configuration registers: what the server's packets and
// Cmd_ExtIO codes have set in the box.
//
// SimDigitiser keeps one DigitiserRegisters, applies every accepted packet (ApplyPacket)
// and the one-byte codes to it, and hands a copy to the receiver model (receiver_path.h)
// for each block. Power-on values are those of a box that has been sent nothing: all
// packet data zero (30 dB of attenuation, no HF filter, NCO word 0), the direct-sampling
// input on the antenna socket, ADC clock index 0, high output rate.
#pragma once

#include <array>
#include <cstdint>

#include "sim/packet_decoder.h"
#include "sim/receiver_constants.h"

namespace zum::sim {

// The path code that connects the antenna socket (and so the signal scene and the tracking
// generator) to the receiver; it is the box's power-on selection and the one the server
// sends after start-up. The other codes select inputs the simulated box has nothing on.
inline constexpr uint8_t kAntennaPathCode = 0x03;

inline constexpr size_t kDdsRegisterCount = 32;

struct DigitiserRegisters {
    // Mode bytes of the latest packet: bit 3 of byte 0 (bit 27 of the server's mode word)
    // selects the low output rate.
    uint8_t mode_byte0 = 0;
    uint8_t mode_byte1 = 0;
    // Path select packet.
    uint8_t path_code = kAntennaPathCode;
    bool conversion_path = false;  // the ADC takes the front end's IF instead of the antenna
    // Filter and attenuator packet (data bytes 2 and 3).
    uint8_t hf_filter_bits = 0;
    uint8_t filter_control = 0;
    // NCO and sampling index.
    uint32_t nco_word = 0;
    int32_t sampling_index = kPowerOnSamplingIndex;  // as last received (may be unknown)
    double adc_clock_hz = kAdcClockByIndexHz[kPowerOnSamplingIndex];  // clock in force
    // Code 17: exchange I and Q at the output. Code 29: bit 0 switches in the preamplifier
    // of the direct-sampling input.
    bool swap_iq = false;
    uint8_t gain_byte = 0;
    // The tracking DDS's register file, as its register writes left it.
    std::array<uint32_t, kDdsRegisterCount> dds{};

    bool LowRate() const { return (mode_byte0 & 0x08) != 0; }
    double AttenuationDb() const {
        return kAttenuationByCodeDb[static_cast<size_t>((filter_control >> 4) & 0x03)];
    }
    bool HfFilterBankOn() const { return (filter_control & 0x0C) == 0x0C; }
    bool HfPreamplifier() const { return (gain_byte & 0x01) != 0; }
    // Frequency the NCO mixes down, from its word and the ADC clock.
    double NcoFrequencyHz() const;
    // The DDS: register 4 frequency word, register 2 amplitude (14 bits), register 0 its
    // control word, whose bit 1 enables the output (the start-up packet sets it).
    uint32_t DdsFrequencyWord() const { return dds[4]; }
    uint16_t DdsAmplitude() const { return static_cast<uint16_t>(dds[2] & 0x3FFF); }
    bool DdsEnabled() const { return (dds[0] & 0x02) != 0; }
    double DdsFrequencyHz() const;
};

// Applies one decoded packet: every packet sets the mode bytes; the begin and end packets
// change nothing else. A sampling index outside the clock table is recorded, and the clock
// stays as it was.
void ApplyPacket(DigitiserRegisters& registers, const DecodedPacket& packet);

}  // namespace zum::sim
