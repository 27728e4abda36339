// The tuning to a receive frequency and to a sweep point against the recording simulated
// digitiser and the simulated front end: an HF and a VHF sweep point byte for byte, the
// analysis configuration and band that follow the point, the tracking generator and the NCO
// offset a tuning takes over, a conversion-path frequency the plan does not cover, a sweep
// position outside the table, and the default hardware description tuned end to end.
#include "hardware/receiver_tuning.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "hardware/front_end_link.h"
#include "hardware/front_end_tuning.h"
#include "receiver_control_fixture.h"
#include "sim/sim_front_end.h"
#include "store/database_factory.h"
#include "store/settings_store.h"

namespace zum::hardware::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class FakeSweep final : public SweepSettings {
  public:
    std::vector<uint64_t> table;
    int32_t position = 0;
    std::span<const uint64_t> SweepFreqTable() const override { return table; }
    int32_t SweepPos() const override { return position; }
};

class SenseBit final : public FrontEndSenseSink {
  public:
    void SetFrontEndSenseBit(bool sense_high) override { high = sense_high; }
    bool high = false;
};

store::FreqPlanRecord PlanRow(uint64_t freq_in_hz, uint16_t a, uint16_t b) {
    store::FreqPlanRecord row;
    row.FreqIn = freq_in_hz;
    row.FreqIF2 = 21400000;
    row.ADF4106_A = a;
    row.ADF4106_B = b;
    row.ADF4106_R = 10;
    row.ADF4106_P = 1;
    row.ADF4106_Mux = 1;
    row.ADF4106_pol = 1;
    row.EN_LO2 = 1;
    row.SWAP_IQ = 1;
    return row;
}

constexpr char kBegin[] = "SetRu3D 01 00 00 00 04 00";
constexpr char kEnd[] = "SetRu3D 01 00 00 00 08 00";

class ReceiverTuningTest : public ReceiverControlTest {
  protected:
    void SetUp() override {
        // Two rows of a plan like the default one (first LO 430 and 435 MHz, final IF
        // 21.4 MHz, high-side LO so I and Q are exchanged), its preselector rows, and the
        // ADC clocks of the default description.
        plan.rows[0] = PlanRow(30000000, 14, 26);
        plan.rows[1] = PlanRow(35000000, 3, 27);
        plan.count = 2;
        filter_dacs.rows[0] = {30000000, 535, 579, 623};
        filter_dacs.rows[1] = {40000000, 926, 958, 990};
        filter_dacs.count = 2;
        sampling_ranges = {{16000000, 0, 122880000}, {32000000, 1, 110592000}};
        tracking_cal = {{1000000, 90.0f, 0x2000}, {10000000, 89.0f, 0x2000}};

        // Start-up as the server does it: the start-up packet, then the front-end check;
        // then a start command lets the acquisition run.
        record.SendInitialRecord(0);
        ASSERT_TRUE(front_end.CheckFrontEndLink());
        engine.stopped = false;
        Forget();
    }

    void Forget() {
        ClearEvents();
        sim_front_end.ClearCalls();
        sim_front_end.ClearDecoded();
        console.ClearCaptured();
    }

    // Tunes to `freq_hz` as the only entry of the sweep table.
    void TuneTo(uint64_t freq_hz) {
        sweep.table = {freq_hz};
        sweep.position = 0;
        ASSERT_TRUE(tuning.TuneToSweepPoint());
    }

    sim::SimFrontEnd sim_front_end;
    platform::InstantSleeper link_sleeper;
    FrontEndLink link{sim_front_end, link_sleeper, params};
    store::FreqPlanTable plan;
    SenseBit sense;
    FrontEndTuning front_end{link, record, preselector, plan, params, sense, sleeper, console};
    FakeSweep sweep;
    ReceiverTuning tuning{record,    front_end, preselector, nco,   tracking, generator,
                          digitiser, engine,    plan,        sweep, console};
};

// The first HF point after start-up: the engine is reconfigured and takes the band; the
// front end stays on the HF path the start-up check left it on (no USB traffic, no path
// packet: the box is on the antenna path from power-on); the sampling rate is chosen and
// sent; then the commit sends the filter packet (band 3's HF filter, 10 dB), the NCO word
// and the tracking byte.
TEST_F(ReceiverTuningTest, FirstHfSweepPointByteForByte) {
    preselector.SetRequestedAttenuation(10);
    TuneTo(10000000);

    EXPECT_EQ(preselector.AppliedAttenuation(), 10);
    EXPECT_THAT(engine.cal_tables_selected, ElementsAre(10));
    EXPECT_EQ(engine.band_index, 3);
    EXPECT_THAT(engine.reconfigurations, ElementsAre(1));
    EXPECT_EQ(engine.restarts, 1);
    EXPECT_THAT(Events(), ElementsAre(kBegin, "SetRu3D 01 00 80 00 00 04 00 00 00 00", "sleep 300",
                                      "ExtIO 17 00", "generator output 0", "gain 00", kBegin,
                                      "SetRu3D 01 00 04 00 80 04 00 00 08 2C",
                                      "SetRu3D 01 00 20 00 00 04 14 D5 55 55", "aux 02", kEnd));
    EXPECT_TRUE(sim_front_end.Calls().empty());
    EXPECT_EQ(sim_front_end.Snapshot().expander_outputs, 0xFC);
    EXPECT_EQ(record.Sent(), record.Current());

    const ReceiverRecord& current = record.Current();
    EXPECT_EQ(current.RequestedFreq(), 10000000u);
    EXPECT_EQ(current.TuningFreq(), 10000000u);
    EXPECT_EQ(current.AdcSampFreq(), 122880000);
    EXPECT_EQ(current.PacketModeWord(), kModeTuned);
    EXPECT_EQ(current.FilterShiftWord(), 0x2C080000u);

    // What the box made of it, and the dump that shows the same word.
    const sim::DigitiserRegisters registers = digitiser.Registers();
    EXPECT_NEAR(registers.NcoFrequencyHz(), 10000000.0, 0.05);
    EXPECT_EQ(registers.hf_filter_bits, 0x08);
    EXPECT_EQ(registers.AttenuationDb(), 10.0);
    EXPECT_FALSE(registers.conversion_path);
    EXPECT_THAT(console.Captured(), HasSubstr("TuningFreq: 10000000\n"));
    EXPECT_THAT(console.Captured(), HasSubstr("AdcSampFreq: 122880000\n"));
    EXPECT_THAT(console.Captured(), HasSubstr("NCO Tuning Word: 0x14d55555\n"));
}

// A second HF point of the same configuration and sampling range: no reconfiguration, no
// USB traffic, no sampling-rate packet; the commit carries only the new NCO word.
TEST_F(ReceiverTuningTest, SecondHfPointOfTheBandSendsOnlyTheNcoWord) {
    TuneTo(10000000);
    Forget();
    TuneTo(12000000);
    EXPECT_THAT(engine.reconfigurations, ElementsAre(1));
    EXPECT_TRUE(sim_front_end.Calls().empty());
    EXPECT_THAT(Events(), ElementsAre("ExtIO 17 00", "generator output 0", "gain 00", kBegin,
                                      "SetRu3D 01 00 20 00 00 04 19 00 00 00", kEnd));
}

// Moving onto the conversion path: the engine reconfigures for band 8; the front end waits,
// sends the path packet (path code 3, conversion bit), waits again and is programmed for
// the 35 MHz row (synthesizer at 435 MHz); the NCO works at the row's final IF on the second
// ADC clock; the row's I/Q exchange goes with code 17; the commit sends the filter packet
// (no HF filter, 10 dB) and the NCO word, while the path packet, already sent, is not
// repeated.
TEST_F(ReceiverTuningTest, VhfSweepPointByteForByte) {
    preselector.SetRequestedAttenuation(10);
    params.VhfGainByte = 0x11;
    params.SettleDelayMs = 5;
    TuneTo(10000000);
    Forget();

    TuneTo(35000000);
    EXPECT_EQ(engine.band_index, 8);
    EXPECT_THAT(engine.reconfigurations, ElementsAre(1, 2));
    EXPECT_THAT(Events(),
                ElementsAre("sleep 20", "SetRu3D 01 00 02 00 80 04 00 07 03 0C", "sleep 20",
                            "sleep 5", kBegin, "SetRu3D 01 00 80 00 00 04 00 00 00 01", "sleep 300",
                            "ExtIO 17 01", "generator output 0", "gain 11", kBegin,
                            "SetRu3D 01 00 04 00 80 04 00 00 00 20",
                            "SetRu3D 01 00 20 00 00 04 31 89 7B 42", kEnd));
    EXPECT_EQ(record.Current().TuningFreq(), 21400000u);
    EXPECT_EQ(record.Current().AdcSampFreq(), 110592000);

    const sim::DigitiserRegisters registers = digitiser.Registers();
    EXPECT_TRUE(registers.conversion_path);
    EXPECT_TRUE(registers.swap_iq);
    EXPECT_NEAR(registers.NcoFrequencyHz(), 21400000.0, 0.05);
    EXPECT_EQ(registers.AttenuationDb(), 10.0);
    EXPECT_DOUBLE_EQ(sim::DecodeSynthesizer(sim_front_end.Snapshot()).output_hz, 435.0e6);
    EXPECT_EQ(front_end.LastProgramming().row, 1);
}

// The analysis configuration follows the band (0 below 150 kHz, 1 to 30 MHz, 2 above) and
// is reconfigured only when it changes; the low output rate (mode bit 27) goes with
// configuration 0 into every packet of that tuning.
TEST_F(ReceiverTuningTest, ConfigurationAndBandFollowTheSweepPoint) {
    struct Step {
        uint64_t freq_hz;
        int32_t band;
        std::vector<int32_t> reconfigurations;
        uint8_t mode_byte0;
    };
    const Step steps[] = {
        {100000, 0, {0}, 0x09},         {149999, 0, {0}, 0x09},
        {150000, 1, {0, 1}, 0x01},      {29999999, 6, {0, 1}, 0x01},
        {30000000, 7, {0, 1, 2}, 0x01}, {40000000, 9, {0, 1, 2}, 0x01},
        {9000, 0, {0, 1, 2, 0}, 0x09},
    };
    sweep.table.clear();
    for (const Step& step : steps) sweep.table.push_back(step.freq_hz);
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i].freq_hz);
        ClearEvents();
        sweep.position = static_cast<int32_t>(i);
        ASSERT_TRUE(tuning.TuneToSweepPoint());
        EXPECT_EQ(engine.band_index, steps[i].band);
        EXPECT_EQ(engine.reconfigurations, steps[i].reconfigurations);
        const std::vector<sim::SimDigitiserCall> calls = digitiser.Calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().bytes[0], steps[i].mode_byte0);  // the commit's end packet
        EXPECT_EQ(digitiser.Registers().LowRate(), steps[i].mode_byte0 == 0x09);
    }
}

// A tuning takes over the generator settings (tracking frequency in modes 0 and 1, the
// tracking byte for the auxiliary controller, the DDS amplitude from the calibration
// points) and the NCO offset last set.
TEST_F(ReceiverTuningTest, TuningTakesOverGeneratorSettingsAndNcoOffset) {
    TuneTo(4000000);
    Forget();
    TrackingGeneratorSettings& settings = tracking.Settings();
    settings.GeneratorOn = 1;
    settings.GeneratorMode = 0;
    settings.GeneratorFreq = 1000000;
    settings.GeneratorLevel = 90.0f;  // the level of the 1 MHz point: its reference code
    nco.SetNcoOffsetSetting(-2500);

    TuneTo(4500000);  // the DDS is set only once the NCO works at the new frequency
    EXPECT_EQ(record.Current().TrackingFreq(), 1000000u);
    EXPECT_EQ(record.Current().TrackingAmplitude(), 0x2000);
    EXPECT_EQ(record.Current().NcoOffset(), -2500);
    // 1 MHz at the 368.64 MHz DDS clock is word 0x00B1C71C.
    EXPECT_THAT(Events(), ElementsAre("ExtIO 17 00", "generator output 1000000", "gain 00", kBegin,
                                      "SetRu3D 01 00 00 01 10 0A 05 04 00 B1 C7 1C 03 02 20 00",
                                      "SetRu3D 01 00 20 00 00 04 09 60 00 00", "aux 0A", kEnd));
    EXPECT_THAT(console.Captured(), HasSubstr("Offset NCO: -2500\n"));
    EXPECT_THAT(console.Captured(), HasSubstr("Ampiezza DDS di riferimento: 2000\n"));

    // Mode 2 keeps the tracking frequency; above 30 MHz the byte goes back to 2.
    settings.GeneratorMode = 2;
    settings.GeneratorFreq = 2000000;
    Forget();
    TuneTo(30000000);
    EXPECT_EQ(record.Current().TrackingFreq(), 1000000u);
    EXPECT_EQ(record.Current().AuxTrackingByte(), kAuxTrackingOff);
    EXPECT_THAT(Events(), ::testing::Contains("aux 02"));
}

// A conversion-path frequency below the plan's first row: the front end is left as it is
// (no USB traffic, no path packet, the last programming kept), one console line names the
// frequency, and the row lookups find no row (code 17 with 0). The error result flows on as
// the tuning frequency, where it finds no sampling range.
TEST_F(ReceiverTuningTest, VhfPointWithoutPlanRowTunesNoRow) {
    plan.rows[0] = PlanRow(35000000, 3, 27);
    plan.rows[1] = store::FreqPlanRecord{};
    plan.count = 1;
    TuneTo(10000000);
    const FrontEndProgramming before = front_end.LastProgramming();
    Forget();

    TuneTo(31000000);
    EXPECT_EQ(console.Count("FrontEndTune 31000000 Hz: no frequency plan row, front end not "
                            "tuned\n"),
              1u);
    EXPECT_TRUE(sim_front_end.Calls().empty());
    EXPECT_TRUE(sim_front_end.SynthWords().empty());
    EXPECT_EQ(front_end.LastProgramming(), before);
    EXPECT_FALSE(front_end.VhfActive());
    EXPECT_EQ(record.Current().TuningFreq(), ~uint64_t{0});
    EXPECT_EQ(nco.SamplingIndex(), 0);
    const std::vector<std::string> events = Events();
    EXPECT_THAT(events, ::testing::Contains("ExtIO 17 00"));
    EXPECT_THAT(events, ::testing::Not(::testing::Contains(HasSubstr("SetRu3D 01 00 02 00 80"))));
    EXPECT_EQ(digitiser.Registers().conversion_path, false);
}

// No entry at the sweep position: nothing is tuned, sent or asked of the engine, and the
// console says so once until a tuning succeeds again.
TEST_F(ReceiverTuningTest, SweepPositionOutsideTheTableTunesNothing) {
    struct Case {
        std::vector<uint64_t> table;
        int32_t position;
    };
    const Case cases[] = {{{}, 0}, {{10000000}, 1}, {{10000000}, -1}};
    for (const Case& c : cases) {
        sweep.table = c.table;
        sweep.position = c.position;
        EXPECT_FALSE(tuning.TuneToSweepPoint());
    }
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_EQ(engine.restarts, 0);
    EXPECT_TRUE(engine.reconfigurations.empty());
    EXPECT_TRUE(engine.cal_tables_selected.empty());
    EXPECT_EQ(console.Captured(),
              "TuneToSweepPoint: no entry 0 in a sweep table of 0, not tuned\n");

    TuneTo(10000000);
    console.ClearCaptured();
    sweep.table.clear();
    EXPECT_FALSE(tuning.TuneToSweepPoint());
    EXPECT_EQ(console.Count("TuneToSweepPoint: no entry 0 in a sweep table of 0, not tuned\n"), 1u);
}

// The default hardware description, tuned across both paths: after each tuning the box's
// NCO works at the frequency the record names (the receive frequency below 30 MHz, the
// plan's IF above), at the ADC clock of the chosen index, and the dump shows that word.
TEST_F(ReceiverTuningTest, DefaultDescriptionTunesTheNcoToItsFrequencyAndClock) {
    std::string error;
    const std::unique_ptr<store::Database> database = store::OpenDefaultHardwareDatabase(error);
    ASSERT_NE(database, nullptr) << error;
    platform::Console store_console(platform::Console::Mode::kCapture);
    store::SettingsStore store(*database, store_console);
    store.LoadAllSettings();
    params = store.Params();
    plan = store.FreqPlan();
    filter_dacs = store.FilterDacs();
    sampling_ranges = store.SamplingRanges();
    tracking_cal = store.TrackingCal();

    for (const uint64_t freq_hz : {uint64_t{100000}, uint64_t{10000000}, uint64_t{29000000},
                                   uint64_t{30000000}, uint64_t{152500000}, uint64_t{300000000}}) {
        SCOPED_TRACE(freq_hz);
        Forget();
        TuneTo(freq_hz);
        const ReceiverRecord& current = record.Current();
        const double expected_nco_hz =
            freq_hz < kConversionPathFromHz ? static_cast<double>(freq_hz) : 21400000.0;
        EXPECT_EQ(current.NcoFreq(), expected_nco_hz);
        const sim::DigitiserRegisters registers = digitiser.Registers();
        EXPECT_EQ(registers.adc_clock_hz, static_cast<double>(current.AdcSampFreq()));
        EXPECT_EQ(registers.nco_word, NcoWord(expected_nco_hz, current.AdcSampFreq()));
        EXPECT_NEAR(registers.NcoFrequencyHz(), expected_nco_hz, 0.05);
        EXPECT_EQ(registers.conversion_path, freq_hz >= kConversionPathFromHz);
        char word_line[64];
        std::snprintf(word_line, sizeof word_line, "NCO Tuning Word: 0x%08x\n", registers.nco_word);
        EXPECT_THAT(console.Captured(), HasSubstr(word_line));
    }
}

}  // namespace
}  // namespace zum::hardware::testing
