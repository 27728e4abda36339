#include "sim/sim_synthesizer.h"

#include "sim/capped_log.h"

namespace zum::sim {
namespace {

constexpr size_t kMaxRecordedWords = 4096;

}  // namespace

void SimSynthesizer::SetLines(bool clock, bool data, bool latch_enable) {
    if (clock && !clock_) {
        shift_ = ((shift_ << 1) | (data_ ? 1u : 0u)) & 0xFFFFFFu;
        ++clocks_;
    }
    if (latch_enable && !latch_enable_) Latch();
    clock_ = clock;
    data_ = data;
    latch_enable_ = latch_enable;
}

void SimSynthesizer::Latch() {
    const uint32_t word = shift_;
    const uint32_t kind = word & 0x3;
    switch (kind) {
        case 0:
            latches_.reference = word;
            break;
        case 1:
            latches_.n = word;
            break;
        case 2:
            latches_.function = word;
            break;
        default:
            latches_.init = word;
            latches_.function = (word & ~0x3u) | 0x2u;
            break;
    }
    latches_.latches_written |= static_cast<uint8_t>(1u << kind);
    ++latches_.latch_count;
    latches_.last_word_clocks = clocks_;
    PushCapped(words_, SimSynthWord{.word = word, .clocks = clocks_}, kMaxRecordedWords);
    clocks_ = 0;
}

SynthesizerSetting DecodeSynthesizer(const FrontEndAnalogState& state, double reference_hz) {
    const uint32_t reference = state.synth_reference_latch;
    const uint32_t n = state.synth_n_latch;
    const uint32_t function = state.synth_function_latch;
    SynthesizerSetting s;
    s.r_counter = static_cast<uint16_t>((reference >> 2) & 0x3FFF);
    s.a_counter = static_cast<uint8_t>((n >> 2) & 0x3F);
    s.b_counter = static_cast<uint16_t>((n >> 8) & 0x1FFF);
    s.prescaler = static_cast<uint8_t>((function >> 22) & 0x3);
    s.muxout = static_cast<uint8_t>((function >> 4) & 0x7);
    s.positive_polarity = ((function >> 7) & 1) != 0;
    s.counter_reset = ((function >> 2) & 1) != 0;
    s.powered_down = ((function >> 3) & 1) != 0;
    s.charge_pump_three_state = ((function >> 8) & 1) != 0;

    const uint8_t written = state.synth_latches_written;
    const bool all_latches = (written & 0x1) != 0 && (written & 0x2) != 0 && (written & 0xC) != 0;
    const bool locks = all_latches && s.r_counter != 0 && s.b_counter >= 3 &&
                       s.b_counter >= s.a_counter && !s.counter_reset && !s.powered_down &&
                       !s.charge_pump_three_state && s.positive_polarity;
    if (locks) {
        const double modulus = 8.0 * (1 << s.prescaler);
        s.output_hz = (modulus * s.b_counter + s.a_counter) * reference_hz / s.r_counter;
    }
    return s;
}

}  // namespace zum::sim
