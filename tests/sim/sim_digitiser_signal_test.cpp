// The simulated digitiser as a receiver: what the server's packets do to the blocks it
// delivers. A tone placed at a known offset from the tuning must appear at that offset and
// amplitude on both inputs; a wrong NCO word, sampling index, filter, attenuator, path or
// synthesizer setting must move it, change it or lose it; markers, the output rate, and the
// FIFO-full and over-range latches follow the stream. Levels are checked the way the
// measurement engine reads them: 20 log10 of a windowed FFT bin plus the level offset.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "sim/digitiser_rig.h"

namespace zum::sim {
namespace {

using namespace rig;
using namespace std::chrono_literals;

// --- Tests. -----------------------------------------------------------------------------

TEST(SimDigitiserSignal, ToneAtItsOffsetOnBothInputs) {
    struct Case {
        const char* label;
        double tuning_hz;
        bool conversion;
        bool swap_iq;
        double tone_offset_hz;
        double expected_offset_hz;  // where it must appear in the baseband
    };
    const Case cases[] = {
        {"HF", 10.0e6, false, false, 300.0e3, 300.0e3},
        {"HF below the tuning", 2.0e6, false, false, -1.25e6, -1.25e6},
        {"VHF", 100.0e6, true, true, 300.0e3, 300.0e3},
        {"VHF below the tuning", 250.0e6, true, true, -2.0e6, -2.0e6},
        {"VHF without the I/Q exchange is turned over", 100.0e6, true, false, 300.0e3, -300.0e3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(WithTone(c.tuning_hz + c.tone_offset_hz, 80.0));
        if (c.conversion) {
            // 250 MHz lies in the 250-300 MHz section: EN_LO2 3 with EN_300.
            rig.TuneVhf(c.tuning_hz, 3, c.swap_iq);
            if (c.tuning_hz >= 250.0e6) rig.front_end.Set(ConverterAt(c.tuning_hz + 400.0e6, 0xCE));
        } else {
            rig.TuneHf(c.tuning_hz);
        }
        const std::vector<Complex> block = rig.Capture();
        EXPECT_NEAR(Dbuv(AmplitudeAt(block, c.expected_offset_hz)), 80.0, 0.01);
        EXPECT_LT(Dbuv(AmplitudeAt(block, -c.expected_offset_hz)), 0.0);
    }
}

TEST(SimDigitiserSignal, WrongNcoWordOrSamplingIndexMovesTheTone) {
    // Tone 300 kHz above 10 MHz. The NCO word computed for the wrong ADC clock puts the NCO
    // at 10 MHz x 122.88 / 110.592 = 11.111 MHz, so the tone appears 811.1 kHz below zero.
    const double moved_hz = 10.3e6 - 10.0e6 * 122.88 / 110.592;
    {
        Rig rig(WithTone(10.3e6, 80.0));
        rig.TuneHf(10.0e6);
        rig.Send(NcoPacket(NcoWord(10.0e6, 110.592e6)));
        const auto block = rig.Capture();
        EXPECT_NEAR(Dbuv(AmplitudeAt(block, moved_hz)), 80.0, 0.01);
        EXPECT_LT(Dbuv(AmplitudeAt(block, 300.0e3)), 0.0);
    }
    {
        // The right word for clock index 0, but the box switched to index 1.
        Rig rig(WithTone(10.3e6, 80.0));
        rig.TuneHf(10.0e6);
        rig.Send(SampleRatePacket(1));
        const auto block = rig.Capture();
        const double nco_hz = 10.0e6 * 110.592 / 122.88;
        EXPECT_NEAR(Dbuv(AmplitudeAt(block, 10.3e6 - nco_hz)), 80.0, 0.01);
    }
    {
        // An index the box has no clock for leaves the clock as it was.
        Rig rig(WithTone(10.3e6, 80.0));
        rig.TuneHf(10.0e6);
        rig.Send(SampleRatePacket(9));
        EXPECT_EQ(rig.digitiser.Registers().sampling_index, 9);
        EXPECT_NEAR(Dbuv(AmplitudeAt(rig.Capture(), 300.0e3)), 80.0, 0.01);
    }
}

TEST(SimDigitiserSignal, GainFollowsAttenuatorPreamplifierFilterAndRipple) {
    struct Case {
        const char* label;
        int attenuator_code;
        bool preamplifier;  // code 29 with 1
        int band;           // HF filter switched in
        double ripple_db;
        double expected_db;  // change of the tone's level
    };
    const Case cases[] = {
        {"0 dB", 3, false, 3, 0.0, 0.0},
        {"10 dB", 2, false, 3, 0.0, -10.0},
        {"20 dB", 1, false, 3, 0.0, -20.0},
        {"30 dB", 0, false, 3, 0.0, -30.0},
        {"preamplifier", 3, true, 3, 0.0, 10.0},
        {"wrong HF filter", 3, false, 1, 0.0, -70.0},
        {"no HF filter", 3, false, -1, 0.0, -70.0},
        {"ripple at its crest", 3, false, 3, 1.5, 1.5},
    };
    // 12.25 MHz lies 1.25 periods into a 9.8 MHz ripple: sin = +1.
    const double tone_hz = 12.25e6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SceneDescription scene = WithTone(tone_hz, 70.0, false);
        scene.ripple_db = c.ripple_db;
        scene.ripple_period_hz = 9.8e6;
        Rig rig(scene);
        rig.TuneHf(12.0e6, c.attenuator_code, c.band);
        rig.Code(hardware::kExtIoGain, c.preamplifier ? 1 : 0);
        EXPECT_NEAR(Dbuv(AmplitudeAt(rig.Capture(), 250.0e3)), 70.0 + c.expected_db, 0.01);
    }
}

TEST(SimDigitiserSignal, ConversionPathNeedsALiveConverter) {
    struct Case {
        const char* label;
        std::function<void(Rig&)> spoil;
        double expected_dbuv;
    };
    const Case cases[] = {
        {"working", [](Rig&) {}, 70.0},
        {"preamplifier in (port 0 bit 7 low)",
         [](Rig& r) { r.front_end.Set(ConverterAt(500.0e6, 0x2A)); }, 80.0},
        {"30 dB", [](Rig& r) { r.Send(FilterPacket(-1, 0)); }, 40.0},
        {"synthesizer with negative polarity",
         [](Rig& r) { r.front_end.Set(ConverterAt(500.0e6, 0xAA, 0x60, false)); }, -1000.0},
        {"converter outputs off", [](Rig& r) { r.front_end.Set(ConverterAt(500.0e6, 0xAA, 0x00)); },
         -1000.0},
        {"LO 5 MHz off: the tone leaves the output band",
         [](Rig& r) { r.front_end.Set(ConverterAt(505.0e6)); }, -1000.0},
        {"wrong preselector section (30-80 MHz)",
         [](Rig& r) { r.front_end.Set(ConverterAt(500.0e6, 0xE6)); }, 10.0},
        {"path code of an empty input", [](Rig& r) { r.Send(PathPacket(true, 4)); }, -1000.0},
        {"no front end", [](Rig& r) { r.digitiser.AttachFrontEnd(nullptr); }, -1000.0},
        {"direct-sampling input selected", [](Rig& r) { r.Send(PathPacket(false)); }, -1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig(WithTone(100.5e6, 70.0, false));
        rig.TuneVhf(100.0e6);
        c.spoil(rig);
        const double level = Dbuv(AmplitudeAt(rig.Capture(), 500.0e3));
        if (c.expected_dbuv < -100.0) {
            EXPECT_LT(level, -100.0);
        } else {
            EXPECT_NEAR(level, c.expected_dbuv, 0.01);
        }
    }
}

TEST(SimDigitiserSignal, TrackingDdsAndOutsideGeneratorReachTheInput) {
    {
        // DDS at 5.2 MHz, amplitude code 0x2000: 90 dBuV less its sin(x)/x fall-off.
        const uint32_t word = NcoWord(5.2e6, kDdsClockHz);
        const double dds_hz = word * kDdsClockHz / 4294967296.0;
        const double x = std::numbers::pi * dds_hz / kDdsClockHz;
        const double expected = 90.0 + 20.0 * std::log10(std::sin(x) / x);
        Rig rig(SceneDescription{.receiver_noise = false});
        rig.Send(InitialPacket());
        rig.Send(TrackingPacket(word, 0x2000));
        rig.TuneHf(5.0e6, 2);  // 10 dB of attenuation
        EXPECT_NEAR(Dbuv(AmplitudeAt(rig.Capture(), dds_hz - 5.0e6)), expected - 10.0, 0.01);
    }
    {
        // Without the start-up packet the DDS output is not enabled.
        Rig rig(SceneDescription{.receiver_noise = false});
        rig.Send(TrackingPacket(NcoWord(5.2e6, kDdsClockHz), 0x2000));
        rig.TuneHf(5.0e6);
        EXPECT_LT(Dbuv(AmplitudeAt(rig.Capture(), 200.0e3)), -100.0);
    }
    {
        Rig rig(SceneDescription{.receiver_noise = false});
        rig.scene.SetOutsideGenerator(true, 100.5e6, 50.0);
        rig.TuneVhf(100.0e6);
        EXPECT_NEAR(Dbuv(AmplitudeAt(rig.Capture(), 500.0e3)), 50.0, 0.01);
    }
}

TEST(SimDigitiserSignal, LowRateWhileModeBit27IsSet) {
    // Below 150 kHz the server sets bit 27 (0x08 in packet byte 0): 192 kS/s.
    Rig rig(WithTone(130.0e3, 60.0));
    rig.Send(FilterPacket(0, 3, 0x09));
    rig.Send(SampleRatePacket(0));
    rig.Send(NcoPacket(NcoWord(100.0e3, 122.88e6), 0x09));
    rig.Send(Begin(0x09));
    rig.Send(End(0x09));
    EXPECT_TRUE(rig.digitiser.Registers().LowRate());
    EXPECT_EQ(rig.digitiser.StartHW(0), static_cast<int>(kBlock));
    const auto block = rig.capture.WaitForMarkedBlock();
    rig.digitiser.StopHW();
    EXPECT_NEAR(Dbuv(AmplitudeAt(block, 30.0e3, kLowRate)), 60.0, 0.01);
}

TEST(SimDigitiserSignal, LevelsReadAsTheEngineReadsThem) {
    // A 60 dBuV sine ten 3 kHz bins above the tuning, and impulses of 0.316 uVs, read through
    // the 2048-point window of the 150 kHz - 30 MHz range (sigma = N / 7.8).
    SceneDescription scene = WithTone(10.03e6, 60.0, false);
    scene.pulses.push_back({.prf_hz = 1000.0, .impulse_area_uvs = 0.316});
    Rig rig(scene);
    rig.TuneHf(10.0e6);
    const auto block = rig.Capture();
    constexpr size_t kN = 2048;
    const double sigma = kN / 7.8;
    EXPECT_NEAR(EngineReadingDbuv(block, 3000, kN, sigma, 10), 60.0, 0.05);

    // The frame centred on the impulse at sample 6144 (window centre 1022.5): flat over the
    // bins at 20 log10(sqrt(2) A B), B = fs / (sigma sqrt(2 pi)) the impulse bandwidth.
    const double bandwidth_hz = kHighRate / (sigma * std::sqrt(2.0 * std::numbers::pi));
    const double expected = 20.0 * std::log10(std::sqrt(2.0) * 0.316 * bandwidth_hz);
    for (const int bin : {-400, -150, 40, 300}) {
        SCOPED_TRACE(bin);
        // Bins away from the tone's: the tone leaks nothing there through this window.
        EXPECT_NEAR(EngineReadingDbuv(block, 6144 - 1022, kN, sigma, bin), expected, 0.05);
    }
}

TEST(SimDigitiserSignal, ReceiverNoiseFloor) {
    // Mean |z|^2 per sample = density at the ADC x fs / full scale^2, the density being kTB
    // plus the noise figure through the attenuator and preamplifier.
    struct Case {
        const char* label;
        int attenuator_code;
        bool preamplifier;
        double density_dbuv_per_hz;  // at the ADC, in antenna terms
    };
    const double with_preamplifier =
        -67.0 + 10.0 * std::log10(std::pow(10.0, 0.3) + (std::pow(10.0, 0.8) - 1.0) / 10.0) + 10.0;
    const Case cases[] = {
        {"0 dB", 3, false, -67.0 + 8.0},
        {"20 dB: the noise figure grows with the attenuation", 1, false, -67.0 + 28.0 - 20.0},
        {"preamplifier", 3, true, with_preamplifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig rig;
        rig.TuneHf(12.0e6, c.attenuator_code);
        rig.Code(hardware::kExtIoGain, c.preamplifier ? 1 : 0);
        const auto block = rig.Capture();
        double power = 0.0;
        for (const Complex& z : block) power += std::norm(z);
        power /= static_cast<double>(block.size());
        const double expected =
            std::pow(10.0, (c.density_dbuv_per_hz - kFullScaleLevelDbuv) / 10.0) * kHighRate;
        EXPECT_NEAR(10.0 * std::log10(power / expected), 0.0, 0.1);
    }
    Rig silent(SceneDescription{.receiver_noise = false});
    silent.TuneHf(12.0e6);
    for (const Complex& z : silent.Capture()) ASSERT_EQ(z, Complex(0.0, 0.0));
}

TEST(SimDigitiserSignal, OverRangeAboveFullScaleLatchedUntilRead) {
    struct Case {
        const char* label;
        double level_dbuv;
        int attenuator_code;
        bool preamplifier;
        double impulse_area_uvs;  // 0: none
        bool over_range;
    };
    const Case cases[] = {
        {"110.5 dBuV at 0 dB", 110.5, 3, false, 0.0, true},
        {"109.5 dBuV at 0 dB", 109.5, 3, false, 0.0, false},
        {"119.5 dBuV at 10 dB", 119.5, 2, false, 0.0, false},
        {"120.5 dBuV at 10 dB", 120.5, 2, false, 0.0, true},
        {"139.5 dBuV at 30 dB", 139.5, 0, false, 0.0, false},
        {"100.5 dBuV with the preamplifier", 100.5, 3, true, 0.0, true},
        {"99.5 dBuV with the preamplifier", 99.5, 3, true, 0.0, false},
        {"impulses of 1 uVs", 0.0, 3, false, 1.0, true},
        {"impulses of 1e-4 uVs", 0.0, 3, false, 1.0e-4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SceneDescription scene;
        if (c.level_dbuv > 0.0)
            scene.tones.push_back({.freq_hz = 12.2e6, .level_dbuv = c.level_dbuv});
        if (c.impulse_area_uvs > 0.0)
            scene.pulses.push_back({.prf_hz = 1000.0, .impulse_area_uvs = c.impulse_area_uvs});
        Rig rig(scene);
        rig.TuneHf(12.0e6, c.attenuator_code);
        rig.Code(hardware::kExtIoGain, c.preamplifier ? 1 : 0);
        rig.Capture();
        // The callback's status argument carries the latched word too.
        EXPECT_EQ((rig.capture.LastStatus() & kStatusOverRange) != 0, c.over_range);
        EXPECT_EQ((rig.ReadStatus() & kStatusOverRange) != 0, c.over_range);
        EXPECT_EQ(rig.ReadStatus(), 0u);  // the read cleared it (the stream has stopped)
    }
}

TEST(SimDigitiserSignal, SyncMarkerInTheFirstBlockAfterEachUpdateEnd) {
    // Packets sent from inside the callback of a block, as the engine's commits are: the next
    // block is the first one made after them.
    Rig rig;
    rig.TuneHf(12.0e6);
    rig.capture.OnBlock([&](size_t index) {
        if (index == 3) rig.Send(Begin());  // a begin alone marks nothing
        if (index == 5) rig.Send(End());
        if (index == 8) {
            rig.Send(Begin());
            rig.Send(End());
            rig.Send(End());  // two ends before the next block: one marker
        }
    });
    EXPECT_EQ(rig.digitiser.StartHW(0), static_cast<int>(kBlock));
    ASSERT_TRUE(rig.capture.WaitForBlocks(12));
    rig.digitiser.StopHW();

    const auto positions = rig.capture.MarkerPositions();
    std::vector<size_t> marked;
    for (size_t b = 0; b < positions.size(); ++b) {
        if (positions[b].empty()) continue;
        marked.push_back(b);
        EXPECT_EQ(positions[b], std::vector<size_t>{0}) << b;
    }
    EXPECT_EQ(marked, (std::vector<size_t>{6, 9}));

    // From another thread while streaming: in a block after the one being made when it came.
    Rig other;
    other.TuneHf(12.0e6);
    EXPECT_EQ(other.digitiser.StartHW(0), static_cast<int>(kBlock));
    ASSERT_TRUE(other.capture.WaitForBlocks(3));
    const size_t before = other.capture.Blocks();
    other.Send(End());
    const auto block = other.capture.WaitForMarkedBlock();
    other.digitiser.StopHW();
    const auto later = other.capture.MarkerPositions();
    size_t first_marked = 0;
    while (first_marked < later.size() && later[first_marked].empty()) ++first_marked;
    EXPECT_GE(first_marked, before);
    EXPECT_EQ(block.size(), kBlock);
}

TEST(SimDigitiserSignal, FifoFullWhenAPacedConsumerFallsBehind) {
    // A FIFO of two blocks (4 ms) and a consumer that takes 300 ms over its first block.
    Rig rig({}, {.paced = true, .fifo_depth_samples = kBlock});
    rig.capture.StallFirstBlock(300ms);
    rig.TuneHf(12.0e6);
    EXPECT_EQ(rig.digitiser.StartHW(0), static_cast<int>(kBlock));
    ASSERT_TRUE(rig.capture.WaitForBlocks(3));
    rig.digitiser.StopHW();
    EXPECT_NE(rig.ReadStatus() & kStatusFifoFull, 0u);
    EXPECT_EQ(rig.ReadStatus(), 0u);

    // Unpaced, the consumer sets the pace: nothing is ever lost.
    Rig unpaced;
    unpaced.capture.StallFirstBlock(300ms);
    unpaced.TuneHf(12.0e6);
    EXPECT_EQ(unpaced.digitiser.StartHW(0), static_cast<int>(kBlock));
    ASSERT_TRUE(unpaced.capture.WaitForBlocks(3));
    unpaced.digitiser.StopHW();
    EXPECT_EQ(unpaced.ReadStatus(), 0u);
}

}  // namespace
}  // namespace zum::sim
