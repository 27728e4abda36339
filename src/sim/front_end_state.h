// What the simulated USB front end has decoded from the server's pin writes.
//
// The simulated front end (sim_front_end) decodes the I2C transactions and the synthesizer's
// three-wire bit-bang into this record; the simulated digitiser reads it to model the
// conversion path at and above 30 MHz (which first LO the synthesizer makes, which filter
// and switch settings the DAC and port expander select). A snapshot is a plain copy; the
// source is safe to read from the digitiser's thread while the main thread writes it.
#pragma once

#include <array>
#include <cstdint>

namespace zum::sim {

struct FrontEndAnalogState {
    bool device_open = false;  // the server has opened the device
    // Last 24-bit words latched into the synthesizer on LE, by latch kind (the two low
    // control bits of each word): reference counter, N counter, function, initialisation.
    // An initialisation word also loads the function latch, as the synthesizer does.
    uint32_t synth_reference_latch = 0;
    uint32_t synth_n_latch = 0;
    uint32_t synth_function_latch = 0;
    uint32_t synth_init_latch = 0;
    uint32_t synth_latch_count = 0;     // words latched so far
    uint8_t synth_latches_written = 0;  // bit k: a word with control bits k has been latched
    // Clock edges that shifted in the last latched word (24 for a well-formed word; with more,
    // the synthesizer keeps the last 24 bits).
    uint32_t synth_last_word_clocks = 0;
    // Last value written to each DAC channel (A to D), as the DAC received it.
    std::array<uint16_t, 4> dac_values{};
    uint8_t dac_configured_channels = 0;  // bit k: channel k (A = 0) has had a set-up write
    // Last bytes written to the port expander's outputs: port 0 (path switches, preamplifier)
    // and port 1.
    uint8_t expander_outputs = 0;
    uint8_t expander_port1_outputs = 0;
    uint32_t i2c_transactions = 0;  // acknowledged transactions so far
};

class FrontEndStateSource {
  public:
    virtual ~FrontEndStateSource() = default;
    // A consistent copy of the decoded state. Any thread.
    virtual FrontEndAnalogState Snapshot() const = 0;
};

}  // namespace zum::sim
