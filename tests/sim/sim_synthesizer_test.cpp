// The synthesizer on its own: the three-wire interface's edges, the latches the words land in,
// and the decode of the latches into counters and the frequency the loop locks to.
#include "sim/sim_synthesizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zum::sim {
namespace {

// Latch words of a frequency-plan row: R 10, B 26, A 14, prescaler 16/17, positive polarity.
constexpr uint32_t kReference = 10 << 2;
constexpr uint32_t kNCounter = (26 << 8) | (14 << 2) | 1;
constexpr uint32_t kFunction = (1u << 22) | 0x80 | (1 << 4) | 2;

FrontEndAnalogState Latched(uint32_t reference, uint32_t n, uint32_t function,
                            uint8_t written = 0x7) {
    FrontEndAnalogState state;
    state.synth_reference_latch = reference;
    state.synth_n_latch = n;
    state.synth_function_latch = function;
    state.synth_latches_written = written;
    return state;
}

TEST(SimSynthesizerDecode, FieldsAndFrequencyPerPrescaler) {
    struct Case {
        uint32_t prescaler_bits;
        double output_hz;  // (P x 26 + 14) x 1 MHz
    };
    const Case cases[] = {{0, 222.0e6}, {1, 430.0e6}, {2, 846.0e6}, {3, 1678.0e6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prescaler_bits);
        const uint32_t function = (kFunction & ~(3u << 22)) | (c.prescaler_bits << 22);
        const SynthesizerSetting s = DecodeSynthesizer(Latched(kReference, kNCounter, function));
        EXPECT_EQ(s.r_counter, 10);
        EXPECT_EQ(s.b_counter, 26);
        EXPECT_EQ(s.a_counter, 14);
        EXPECT_EQ(s.prescaler, c.prescaler_bits);
        EXPECT_EQ(s.muxout, 1);
        EXPECT_TRUE(s.positive_polarity);
        EXPECT_DOUBLE_EQ(s.output_hz, c.output_hz);
    }
    // The counters' widest values stay inside their fields.
    const SynthesizerSetting widest =
        DecodeSynthesizer(Latched(0x3FFF << 2, (0x1FFFu << 8) | (0x3F << 2) | 1, kFunction));
    EXPECT_EQ(widest.r_counter, 0x3FFF);
    EXPECT_EQ(widest.b_counter, 0x1FFF);
    EXPECT_EQ(widest.a_counter, 0x3F);
    // Another reference scales the output.
    EXPECT_DOUBLE_EQ(DecodeSynthesizer(Latched(kReference, kNCounter, kFunction), 20.0e6).output_hz,
                     860.0e6);
}

TEST(SimSynthesizerDecode, NoFrequencyWhenTheLoopCannotLock) {
    struct Case {
        const char* name;
        FrontEndAnalogState state;
        bool locks;
    };
    const Case cases[] = {
        {"as the plan sets it", Latched(kReference, kNCounter, kFunction), true},
        {"function latch loaded by an initialisation word",
         Latched(kReference, kNCounter, kFunction, 0x1 | 0x2 | 0x8), true},
        {"reference latch never written", Latched(kReference, kNCounter, kFunction, 0x6), false},
        {"N latch never written", Latched(kReference, kNCounter, kFunction, 0x5), false},
        {"function latch never written", Latched(kReference, kNCounter, kFunction, 0x3), false},
        {"R = 0", Latched(0, kNCounter, kFunction), false},
        {"B = 2", Latched(kReference, (2 << 8) | 1, kFunction), false},
        {"B = 3, A = 3", Latched(kReference, (3 << 8) | (3 << 2) | 1, kFunction), true},
        {"B < A", Latched(kReference, (3 << 8) | (4 << 2) | 1, kFunction), false},
        {"counters held in reset", Latched(kReference, kNCounter, kFunction | 0x4), false},
        {"powered down", Latched(kReference, kNCounter, kFunction | 0x8), false},
        {"charge pump three-state", Latched(kReference, kNCounter, kFunction | 0x100), false},
        {"negative polarity", Latched(kReference, kNCounter, kFunction & ~0x80u), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeSynthesizer(c.state).output_hz != 0.0, c.locks);
    }
}

// Drives the three lines as the link does for one word: data, clock high, clock low for each
// bit, most significant first; then a latch-enable pulse.
void ShiftWord(SimSynthesizer& synth, uint32_t word, int bits = 24) {
    for (int bit = bits - 1; bit >= 0; --bit) {
        const bool data = ((word >> bit) & 1) != 0;
        synth.SetLines(false, data, false);
        synth.SetLines(true, data, false);
        synth.SetLines(false, data, false);
    }
    synth.SetLines(false, false, true);
    synth.SetLines(false, false, false);
}

TEST(SimSynthesizerInterface, WordsLandInTheLatchTheirControlBitsSelect) {
    SimSynthesizer synth;
    ShiftWord(synth, kReference);
    ShiftWord(synth, kNCounter);
    ShiftWord(synth, kFunction);
    SimSynthesizerLatches latches = synth.Latches();
    EXPECT_EQ(latches.reference, kReference);
    EXPECT_EQ(latches.n, kNCounter);
    EXPECT_EQ(latches.function, kFunction);
    EXPECT_EQ(latches.latches_written, 0x7);
    EXPECT_EQ(latches.latch_count, 3u);
    EXPECT_EQ(latches.last_word_clocks, 24u);

    // An initialisation word loads the function latch too, with the function's control bits.
    const uint32_t init = (kFunction & ~0x3u) | 0x3 | 0x8;
    ShiftWord(synth, init);
    latches = synth.Latches();
    EXPECT_EQ(latches.init, init);
    EXPECT_EQ(latches.function, (init & ~0x3u) | 0x2);
    EXPECT_EQ(latches.latches_written, 0xF);

    // More than 24 clocks: the register keeps the last 24 bits; the log says how many came.
    ShiftWord(synth, (0xABu << 24) | kNCounter, 32);
    EXPECT_EQ(synth.Latches().n, kNCounter);
    EXPECT_EQ(synth.Latches().last_word_clocks, 32u);
    const std::vector<SimSynthWord> words = synth.Words();
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words.back().clocks, 32u);

    // Clearing the log keeps the latches.
    synth.ClearWords();
    EXPECT_TRUE(synth.Words().empty());
    EXPECT_EQ(synth.Latches().latch_count, 5u);
}

TEST(SimSynthesizerInterface, EdgesAndSetUpTime) {
    SimSynthesizer synth;
    // Latch enable held high latches once, on its rising edge.
    ShiftWord(synth, kReference);
    synth.SetLines(false, false, true);
    synth.SetLines(false, false, true);
    synth.SetLines(false, false, false);
    EXPECT_EQ(synth.Latches().latch_count, 2u);
    EXPECT_EQ(synth.Latches().last_word_clocks, 0u);

    // Data that changes together with the rising clock is taken at its old level: a word
    // written that way arrives one bit late.
    SimSynthesizer late;
    bool previous = false;
    for (int bit = 23; bit >= 0; --bit) {
        const bool data = ((kNCounter >> bit) & 1) != 0;
        late.SetLines(true, data, false);
        late.SetLines(false, data, false);
        previous = data;
    }
    late.SetLines(false, previous, true);
    EXPECT_EQ(late.Latches().latch_count, 1u);
    EXPECT_EQ(late.Words().back().word, (kNCounter >> 1) & 0xFFFFFFu);
}

}  // namespace
}  // namespace zum::sim
