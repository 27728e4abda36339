// Front-end tuning against the simulated front end and the recording digitiser: the HF and
// conversion paths, the path packet and its waits, the skip test, the retries and error
// results, the synthesizer words, the sense line, a frequency the plan does not cover, and
// the start-up check.
#include "hardware/front_end_tuning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/engine_hooks.h"
#include "hardware/front_end_link.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "sim/sim_digitiser.h"
#include "sim/sim_front_end.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::hardware {
namespace {

using Bytes = std::vector<uint8_t>;
using sim::FtFunction;

class FakeEngine final : public EngineHooks {
  public:
    bool AcquisitionStopped() const override { return false; }
    int32_t FftConfig() const override { return 1; }
    int32_t CurrentBandIndex() const override { return -1; }
    void InitEngineState() override {}
    void MeasurementRestart() override {}
    void SelectCalTable(int32_t) override {}
    void SetBandIndex(int32_t) override {}
    void Reconfigure(int32_t) override {}
};

class FakeAux final : public AuxTrackingSink {
  public:
    bool SendTrackingByte(uint8_t) override { return true; }
};

class RecordingSense final : public FrontEndSenseSink {
  public:
    void SetFrontEndSenseBit(bool high) override { reports.push_back(high); }
    std::vector<bool> reports;
};

class RecordingSleeper final : public platform::Sleeper {
  public:
    void SleepMs(uint32_t duration_ms) override { waits.push_back(duration_ms); }
    std::vector<uint32_t> waits;
};

// Two rows of the default plan (30 and 35 MHz: first LO 430 and 435 MHz from a 10 MHz
// reference, final IF 21.4 MHz) and their preselector DAC rows.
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
    row.EN_300 = 0;
    return row;
}

class FrontEndTuningTest : public ::testing::Test {
  protected:
    FrontEndTuningTest() {
        plan_.rows[0] = PlanRow(30000000, 14, 26);
        plan_.rows[1] = PlanRow(35000000, 3, 27);
        plan_.count = 2;
        filter_dacs_.rows[0] = {30000000, 535, 579, 623};
        filter_dacs_.rows[1] = {40000000, 926, 958, 990};
        filter_dacs_.count = 2;
    }

    // Opens the link as the start-up check leaves it, and forgets what that cost.
    void OpenLink() {
        ASSERT_TRUE(link_.Open(link_.FindFrontEndDevice()));
        ASSERT_TRUE(link_.MpsseInit());
        Forget();
    }
    void Forget() {
        front_end_.ClearCalls();
        front_end_.ClearDecoded();
        digitiser_.ClearCalls();
        sleeper_.waits.clear();
        sense_.reports.clear();
        console_.ClearCaptured();
    }

    std::vector<Bytes> PacketsSent() const {
        std::vector<Bytes> out;
        for (const sim::SimDigitiserCall& call : digitiser_.Calls()) {
            if (call.entry == sim::SimDigitiserCall::Entry::kCmdExtIO &&
                call.code == kExtIoPacket) {
                out.push_back(call.bytes);
            }
        }
        return out;
    }
    size_t UsbCalls() const { return front_end_.Calls().size(); }

    sim::SimFrontEnd front_end_;
    platform::InstantSleeper link_sleeper_;
    store::GeneralParams params_;
    FrontEndLink link_{front_end_, link_sleeper_, params_};

    sim::SimDigitiser digitiser_;
    FakeAux aux_;
    FakeEngine engine_;
    RecordingSleeper sleeper_;
    platform::Console console_{platform::Console::Mode::kCapture};
    RecordControl record_{digitiser_, aux_, engine_, sleeper_, console_};

    store::FreqPlanTable plan_;
    store::FilterDacTable filter_dacs_;
    Preselector preselector_{record_, digitiser_, engine_, params_, filter_dacs_};
    RecordingSense sense_;
    FrontEndTuning tuning_{link_,   record_, preselector_, plan_,
                           params_, sense_,  sleeper_,     console_};
};

TEST_F(FrontEndTuningTest, StartupCheckPassesOnTheSimulatedFrontEnd) {
    EXPECT_TRUE(tuning_.CheckFrontEndLink());
    EXPECT_EQ(console_.Captured(), "");
    const sim::FrontEndAnalogState state = front_end_.Snapshot();
    EXPECT_TRUE(state.device_open);
    EXPECT_EQ(state.dac_configured_channels, 0x0F);
    EXPECT_EQ(state.expander_outputs, 0xFC);  // the HF path
    EXPECT_EQ(state.expander_port1_outputs, 0x00);
}

TEST_F(FrontEndTuningTest, StartupCheckReportsEveryFailureOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> serials;
        sim::SimFrontEndFaults faults;
    };
    sim::SimFrontEndFaults open_fails;
    open_fails.Fail(FtFunction::kOpen);
    sim::SimFrontEndFaults no_echo;
    no_echo.no_echo = true;
    sim::SimFrontEndFaults dac_absent;
    dac_absent.dac_absent = true;
    sim::SimFrontEndFaults expander_absent;
    expander_absent.expander_absent = true;
    const std::vector<Case> cases = {
        {"no device", {}, {}},
        {"another device only", {"XYZ123"}, {}},
        {"open fails", {"FTNOV7700"}, open_fails},
        {"no echo", {"FTNOV7700"}, no_echo},
        {"no DAC", {"FTNOV7700"}, dac_absent},
        {"no expander", {"FTNOV7700"}, expander_absent},
    };
    for (const Case& c : cases) {
        sim::SimFrontEnd front_end;
        front_end.SetDeviceSerialNumbers(c.serials);
        front_end.InjectFaults(c.faults);
        FrontEndLink link(front_end, link_sleeper_, params_);
        platform::Console console(platform::Console::Mode::kCapture);
        FrontEndTuning tuning(link, record_, preselector_, plan_, params_, sense_, sleeper_,
                              console);
        EXPECT_FALSE(tuning.CheckFrontEndLink()) << c.name;
        EXPECT_EQ(console.Count("\n-->configuration FTDI error\n"), 1u) << c.name;
    }
}

// HF tunings after an HF programming leave the USB device alone.
TEST_F(FrontEndTuningTest, SecondHfTuningWritesNothingToUsb) {
    OpenLink();
    EXPECT_EQ(tuning_.FrontEndTune(9000), 9000);
    EXPECT_GT(front_end_.CallCount(FtFunction::kWrite), 0u);
    EXPECT_EQ(front_end_.Snapshot().expander_outputs, 0xFC);
    EXPECT_EQ(tuning_.LastProgramming(), (FrontEndProgramming{0xFC, 0x00, {}, -1}));

    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(10000000), 10000000);
    EXPECT_EQ(UsbCalls(), 0u);
    EXPECT_EQ(sense_.reports, (std::vector<bool>{false}));  // cleared on the HF path anyway
    EXPECT_TRUE(PacketsSent().empty());
    EXPECT_TRUE(sleeper_.waits.empty());
}

// 30 000 000 Hz is on the conversion path: 20 ms, the path packet, 20 ms, the sense read,
// the programming, the settling delay; the result is the row's final IF.
TEST_F(FrontEndTuningTest, ExactlyThirtyMegahertzTakesTheConversionPath) {
    params_.SettleDelayMs = 7;
    params_.DacChannelAValue = 100;
    record_.Current().SetPacketModeWord(kModeTuned);
    OpenLink();

    EXPECT_EQ(tuning_.FrontEndTune(30000000), 21400000);
    EXPECT_TRUE(tuning_.VhfActive());
    EXPECT_FALSE(tuning_.PathPacketPending());
    EXPECT_EQ(sleeper_.waits, (std::vector<uint32_t>{20, 20, 7}));

    // Path code 0x300 after start-up, 0x04 added to 0x08 on the conversion path.
    EXPECT_EQ(PacketsSent(),
              (std::vector<Bytes>{{0x01, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00, 0x07, 0x03, 0x0C}}));
    EXPECT_EQ(record_.Sent(), record_.Current());

    const sim::FrontEndAnalogState state = front_end_.Snapshot();
    EXPECT_EQ(state.dac_values, (std::array<uint16_t, 4>{100, 535, 579, 623}));
    EXPECT_EQ(state.expander_outputs, 0xE6);
    // Sense low: port 1 gets 0x80 first, then 0x60 in the last step.
    EXPECT_EQ(state.expander_port1_outputs, 0xE0);
    EXPECT_EQ(sense_.reports, (std::vector<bool>{false}));

    const auto words = front_end_.SynthWords();
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].word, 10u * 4);
    EXPECT_EQ(words[1].word, 26u * 256 + 14 * 4 + 1);
    EXPECT_EQ(words[2].word, 2u + 0x80 + 16 + (1u << 22));
    const sim::SynthesizerSetting synth = sim::DecodeSynthesizer(state);
    EXPECT_DOUBLE_EQ(synth.output_hz, 430.0e6);

    // Expander with the sense-derived port 1, the DAC, then the expander again.
    const auto transactions = front_end_.I2cTransactions();
    ASSERT_EQ(transactions.size(), 3u);
    EXPECT_EQ(transactions[0].bytes, (Bytes{0x42, 0xE6, 0x80}));
    EXPECT_EQ(transactions[1].bytes[0], 0xC0);
    EXPECT_EQ(transactions[2].bytes, (Bytes{0x42, 0xE6, 0xE0}));
    EXPECT_EQ(tuning_.LastProgramming(), (FrontEndProgramming{0xE6, 0xE0, {535, 579, 623}, 0}));
}

TEST_F(FrontEndTuningTest, SenseHighSetsTheBitAndKeepsPortOneLow) {
    OpenLink();
    front_end_.SetSenseLine(true);
    EXPECT_EQ(tuning_.FrontEndTune(35000000), 21400000);
    EXPECT_EQ(sense_.reports, (std::vector<bool>{true}));
    EXPECT_EQ(front_end_.Snapshot().expander_port1_outputs, 0x60);
    EXPECT_DOUBLE_EQ(sim::DecodeSynthesizer(front_end_.Snapshot()).output_hz, 435.0e6);
}

// VHF tunings always program; a move back to HF sends the path packet and programs HF.
TEST_F(FrontEndTuningTest, PathChangesAndRepeatedVhfTunings) {
    OpenLink();
    ASSERT_EQ(tuning_.FrontEndTune(30000000), 21400000);

    for (const uint64_t freq_hz : {30000000ull, 34000000ull}) {
        Forget();
        EXPECT_EQ(tuning_.FrontEndTune(freq_hz), 21400000);
        EXPECT_TRUE(PacketsSent().empty()) << freq_hz;
        EXPECT_EQ(sleeper_.waits, (std::vector<uint32_t>{0})) << "settling delay only";
        EXPECT_EQ(front_end_.SynthWords().size(), 3u) << freq_hz;
    }
    // 34 MHz is nearer the 35 MHz row.
    EXPECT_EQ(tuning_.LastProgramming().row, 1);

    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(1000000), 1000000);
    EXPECT_FALSE(tuning_.VhfActive());
    EXPECT_EQ(PacketsSent(),
              (std::vector<Bytes>{{0x00, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00, 0x07, 0x03, 0x08}}));
    EXPECT_EQ(sleeper_.waits, (std::vector<uint32_t>{20}));
    EXPECT_EQ(front_end_.Snapshot().expander_outputs, 0xFC);
    EXPECT_EQ(front_end_.Snapshot().expander_port1_outputs, 0x00);

    // After a start clears VhfActive, the next VHF tuning waits and resends the packet.
    ASSERT_EQ(tuning_.FrontEndTune(30000000), 21400000);
    tuning_.ClearVhfActive();
    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(30000000), 21400000);
    EXPECT_EQ(PacketsSent().size(), 1u);
    EXPECT_EQ(sleeper_.waits, (std::vector<uint32_t>{20, 20, 0}));

    // A stop and start after that VHF tuning clear VhfActive; the next HF tuning must still
    // switch the digitiser back from the conversion path.
    tuning_.ClearVhfActive();
    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(1000000), 1000000);
    EXPECT_EQ(PacketsSent(),
              (std::vector<Bytes>{{0x00, 0x00, 0x02, 0x00, 0x80, 0x04, 0x00, 0x07, 0x03, 0x08}}));
    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(2000000), 2000000);
    EXPECT_TRUE(PacketsSent().empty());  // already on the HF path: nothing to resend
}

TEST_F(FrontEndTuningTest, PortZeroFollowsTheRowSwitchesAndThePreamplifier) {
    struct Case {
        int32_t en_lo2;
        int32_t en_300;
        int32_t requested_attenuation_db;
        uint8_t port0;
    };
    const std::vector<Case> cases = {
        {0, 0, 0, 0xE2},  {1, 0, 0, 0xE6},  {2, 0, 0, 0xAA},   {3, 0, 10, 0xEE},
        {2, 1, 20, 0xCA}, {1, 1, 30, 0xC6}, {1, 0, -10, 0x66}, {2, 1, -10, 0x4A},
    };
    OpenLink();
    for (const Case& c : cases) {
        plan_.rows[0].EN_LO2 = c.en_lo2;
        plan_.rows[0].EN_300 = c.en_300;
        preselector_.SetRequestedAttenuation(c.requested_attenuation_db);
        ASSERT_EQ(tuning_.FrontEndTune(30000000), 21400000);
        EXPECT_EQ(front_end_.Snapshot().expander_outputs, c.port0)
            << c.en_lo2 << " " << c.en_300 << " " << c.requested_attenuation_db;
    }
}

TEST_F(FrontEndTuningTest, EachStepIsTriedTwiceBeforeItsErrorResult) {
    struct Case {
        const char* name;
        uint64_t freq_hz;
        sim::SimFrontEndFaults faults;
        int32_t result;
    };
    sim::SimFrontEndFaults reset_fails_twice;
    reset_fails_twice.Fail(FtFunction::kResetDevice, 2);
    sim::SimFrontEndFaults reset_fails_once;
    reset_fails_once.Fail(FtFunction::kResetDevice, 1);
    sim::SimFrontEndFaults expander_absent;
    expander_absent.expander_absent = true;
    sim::SimFrontEndFaults dac_absent;
    dac_absent.dac_absent = true;
    const std::vector<Case> cases = {
        {"MPSSE set-up", 9000, reset_fails_twice, kTuneErrorMpsse},
        {"MPSSE set-up, second try", 9000, reset_fails_once, 9000},
        {"expander on HF", 9000, expander_absent, kTuneErrorExpander},
        {"expander on VHF", 30000000, expander_absent, kTuneErrorExpander},
        {"DAC", 30000000, dac_absent, kTuneErrorDac},
    };
    OpenLink();
    for (const Case& c : cases) {
        // Start each case from an HF programming on the other path (or none).
        ASSERT_EQ(tuning_.FrontEndTune(c.freq_hz < 30000000 ? 30000000 : 9000),
                  c.freq_hz < 30000000 ? 21400000 : 9000);
        const FrontEndProgramming before = tuning_.LastProgramming();
        front_end_.InjectFaults(c.faults);
        EXPECT_EQ(tuning_.FrontEndTune(c.freq_hz), c.result) << c.name;
        if (c.result < 0) {
            EXPECT_EQ(tuning_.LastProgramming(), before) << c.name;
        }
        front_end_.InjectFaults({});
    }

    // The synthesizer's counters out of range: refused on both tries, nothing latched.
    plan_.rows[0].ADF4106_B = 2;
    Forget();
    EXPECT_EQ(tuning_.FrontEndTune(30000000), kTuneErrorSynthesizer);
    EXPECT_TRUE(front_end_.SynthWords().empty());
}

// Nothing is stored after a failure, so the same tuning programs again; the console names
// the failing step once for a run of equal failures.
TEST_F(FrontEndTuningTest, FailedProgrammingIsRetriedAtTheNextTuningAndReportedOnce) {
    OpenLink();
    sim::SimFrontEndFaults expander_absent;
    expander_absent.expander_absent = true;
    front_end_.InjectFaults(expander_absent);
    EXPECT_EQ(tuning_.FrontEndTune(9000), kTuneErrorExpander);
    EXPECT_EQ(tuning_.FrontEndTune(9000), kTuneErrorExpander);
    EXPECT_EQ(console_.Captured(),
              "FrontEndTune 9000 Hz: port expander failed (-4), front end not programmed\n");

    front_end_.InjectFaults({});
    front_end_.ClearCalls();
    EXPECT_EQ(tuning_.FrontEndTune(9000), 9000);
    EXPECT_GT(UsbCalls(), 0u);
    EXPECT_EQ(front_end_.Snapshot().expander_outputs, 0xFC);

    front_end_.InjectFaults(expander_absent);
    EXPECT_EQ(tuning_.FrontEndTune(30000000), kTuneErrorExpander);
    EXPECT_EQ(console_.Count("port expander failed"), 2u) << "reported again after a success";
}

// A conversion-path frequency below the plan (or with no plan) is refused before anything
// changes, with one line naming it.
TEST_F(FrontEndTuningTest, VhfFrequencyWithoutPlanRowIsNotTuned) {
    OpenLink();
    plan_.rows[0] = PlanRow(40000000, 14, 26);
    plan_.rows[1] = {};
    plan_.count = 1;
    EXPECT_EQ(tuning_.FrontEndTune(35000000), -1);
    EXPECT_EQ(console_.Captured(),
              "FrontEndTune 35000000 Hz: no frequency plan row, front end not tuned\n");
    EXPECT_EQ(UsbCalls(), 0u);
    EXPECT_TRUE(PacketsSent().empty());
    EXPECT_TRUE(sleeper_.waits.empty());
    EXPECT_FALSE(tuning_.VhfActive());
    EXPECT_FALSE(tuning_.PathPacketPending());

    plan_ = {};
    console_.ClearCaptured();
    EXPECT_EQ(tuning_.FrontEndTune(100000000), -1);
    EXPECT_EQ(console_.Count("no frequency plan row"), 1u);
    EXPECT_EQ(UsbCalls(), 0u);

    // The HF path needs no row.
    EXPECT_EQ(tuning_.FrontEndTune(9000), 9000);
}

TEST_F(FrontEndTuningTest, PathPacketFailureIsPrintedAndTheTuningGoesOn) {
    sim::SimDigitiserFaults faults;
    faults.packets_fail = true;
    digitiser_.InjectFaults(faults);
    OpenLink();
    EXPECT_EQ(tuning_.FrontEndTune(30000000), 21400000);
    EXPECT_EQ(console_.Captured(), "SetRu3D Failure\n");
    EXPECT_EQ(record_.Sent(), record_.Current());
}

TEST_F(FrontEndTuningTest, PllProgramChecksItsRangesBeforeTouchingTheBus) {
    struct Case {
        uint16_t r, b, a, polarity, mux;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {16383, 8191, 63, 1, 7, true}, {0, 3, 0, 0, 0, true},       {16384, 26, 14, 1, 1, false},
        {10, 2, 14, 1, 1, false},      {10, 8192, 14, 1, 1, false}, {10, 26, 64, 1, 1, false},
        {10, 26, 14, 2, 1, false},     {10, 26, 14, 1, 8, false},
    };
    OpenLink();
    for (const Case& c : cases) {
        front_end_.ClearCalls();
        front_end_.ClearDecoded();
        EXPECT_EQ(tuning_.PllProgram(c.r, c.b, c.a, c.polarity, c.mux, 3), c.accepted)
            << c.r << " " << c.b << " " << c.a << " " << c.polarity << " " << c.mux;
        if (!c.accepted) {
            EXPECT_EQ(UsbCalls(), 0u);
            continue;
        }
        const SynthesizerWords expected = SynthesizerWordsFor(c.r, c.b, c.a, c.polarity, c.mux, 3);
        const auto words = front_end_.SynthWords();
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[0].word, expected.reference);
        EXPECT_EQ(words[1].word, expected.n_counter);
        EXPECT_EQ(words[2].word, expected.function);
        EXPECT_EQ(front_end_.CallCount(FtFunction::kSetBitMode), 225u);
    }
    // The largest counters fill their fields; the prescaler lands in bits 22-23.
    const SynthesizerWords words = SynthesizerWordsFor(16383, 8191, 63, 1, 7, 3);
    EXPECT_EQ(words.reference, 0xFFFCu);
    EXPECT_EQ(words.n_counter, 0x1FFFFDu);
    EXPECT_EQ(words.function, 0xC000F2u);
    EXPECT_EQ(SynthesizerWordsFor(1, 3, 0, 0, 0, 5).function, 0x400002u) << "P's low bits only";
}

}  // namespace
}  // namespace zum::hardware
