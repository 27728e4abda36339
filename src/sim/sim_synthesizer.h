// The front end's first-LO synthesizer: its three-wire interface (clock, data, latch
// enable), the latches the words land in, and the frequency those latches make.
//
// The synthesizer shifts data in on the clock's rising edge, most significant bit first, into
// a 24-bit register, and loads the register into the latch its two low bits select on LE
// rising. A data change at the same moment as a rising clock has no set-up time, so the level
// before the change is shifted in. An initialisation word also loads the function latch.
//
// Not thread-safe: the simulated front end calls it under its own lock.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/front_end_state.h"

namespace zum::sim {

// Reference oscillator of the synthesizer: with R = 10 the phase detector runs at 1 MHz, so
// the frequency plan's counters give its first-LO frequencies.
inline constexpr double kSynthesizerReferenceHz = 10.0e6;

// One word latched into the synthesizer.
struct SimSynthWord {
    uint32_t word = 0;    // 24 bits; the two low bits select the latch
    uint32_t clocks = 0;  // clock edges since the previous latch
};

// What the latches hold (published as the synth_* fields of FrontEndAnalogState).
struct SimSynthesizerLatches {
    uint32_t reference = 0;
    uint32_t n = 0;
    uint32_t function = 0;
    uint32_t init = 0;
    uint32_t latch_count = 0;     // words latched so far
    uint8_t latches_written = 0;  // bit k: a word with control bits k has been latched
    uint32_t last_word_clocks = 0;
};

class SimSynthesizer {
  public:
    // The levels of the three interface lines, applied together.
    void SetLines(bool clock, bool data, bool latch_enable);

    const SimSynthesizerLatches& Latches() const { return latches_; }
    // The most recent words latched (at most 4096), oldest first; ClearWords forgets them
    // (the latches keep their contents).
    std::vector<SimSynthWord> Words() const { return {words_.begin(), words_.end()}; }
    void ClearWords() { words_.clear(); }

  private:
    void Latch();

    SimSynthesizerLatches latches_;
    std::deque<SimSynthWord> words_;
    bool clock_ = false;
    bool data_ = false;
    bool latch_enable_ = false;
    uint32_t shift_ = 0;
    uint32_t clocks_ = 0;
};

// The synthesizer's counters and settings as its latches hold them.
struct SynthesizerSetting {
    uint16_t r_counter = 0;                // reference latch bits 2-15
    uint8_t a_counter = 0;                 // N latch bits 2-7
    uint16_t b_counter = 0;                // N latch bits 8-20
    uint8_t prescaler = 0;                 // function latch bits 22-23: 8/9, 16/17, 32/33, 64/65
    uint8_t muxout = 0;                    // function latch bits 4-6
    bool positive_polarity = false;        // function latch bit 7
    bool counter_reset = false;            // bit 2
    bool powered_down = false;             // bit 3
    bool charge_pump_three_state = false;  // bit 8
    // (P × B + A) × reference / R, or 0 when the loop cannot lock: a latch never written,
    // R = 0, B < 3, B < A, counters held in reset, powered down, charge pump off, or
    // negative polarity (the front end's VCO tunes upwards with its control voltage).
    double output_hz = 0.0;
};
SynthesizerSetting DecodeSynthesizer(const FrontEndAnalogState& state,
                                     double reference_hz = kSynthesizerReferenceHz);

}  // namespace zum::sim
