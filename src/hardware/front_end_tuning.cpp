#include "hardware/front_end_tuning.h"

#include <cinttypes>

#include "hardware/freq_plan_lookup.h"
#include "hardware/receiver_record.h"

namespace zum::hardware {
namespace {

// Port-0 switch bytes of the front end.
constexpr uint8_t kPort0Hf = 0xFC;
constexpr uint8_t kPort0ClearBit5 = 0xDF;   // rows with EN_300
constexpr uint8_t kPort0ClearBit6 = 0xBF;   // rows with EN_LO2 = 2 and no EN_300
constexpr uint8_t kPort0PreampOn = 0x7F;    // bit 7 low: preamplifier in
constexpr uint8_t kPort1SenseLow = 0x80;    // sense line low (or unreadable)
constexpr uint8_t kPort1Programmed = 0x60;  // set by the last step of a VHF programming

uint8_t VhfPort0(const store::FreqPlanRecord& row, int32_t requested_attenuation_db) {
    uint8_t port0 = 0xE2;
    switch (row.EN_LO2) {
        case 1:
            port0 = 0xE6;
            break;
        case 2:
            port0 = 0xEA;
            break;
        case 3:
            port0 = 0xEE;
            break;
        default:
            break;
    }
    if (row.EN_300 == 1) {
        port0 &= kPort0ClearBit5;
    } else if (row.EN_LO2 == 2) {
        port0 &= kPort0ClearBit6;
    }
    if (requested_attenuation_db == kAttenuationPreamp) port0 &= kPort0PreampOn;
    return port0;
}

// Runs `step` up to twice; true when one of the tries succeeded.
template <typename Step>
bool TwoTries(Step step) {
    return step() || step();
}

const char* StepName(int32_t result) {
    switch (result) {
        case kTuneErrorSynthesizer:
            return "synthesizer";
        case kTuneErrorMpsse:
            return "MPSSE set-up";
        case kTuneErrorDac:
            return "DAC";
        case kTuneErrorExpander:
            return "port expander";
        default:
            return "front end";
    }
}

}  // namespace

SynthesizerWords SynthesizerWordsFor(uint16_t r, uint16_t b, uint16_t a, uint16_t polarity,
                                     uint16_t mux, uint16_t prescaler) {
    SynthesizerWords words;
    words.reference = uint32_t{r} * 4;
    words.n_counter = uint32_t{b} * 256 + uint32_t{a} * 4 + 1;
    // Counter reset, power-down, charge-pump three-state, fastlock, time-out and both
    // charge-pump currents stay 0; only the prescaler's two low bits fit the 24-bit word.
    words.function = 2 + (polarity == 1 ? 0x80u : 0u) + uint32_t{mux} * 16 +
                     ((uint32_t{prescaler} & 0x3u) << 22);
    return words;
}

FrontEndTuning::FrontEndTuning(FrontEndLink& link, RecordControl& record, Preselector& preselector,
                               const store::FreqPlanTable& freq_plan,
                               const store::GeneralParams& params, FrontEndSenseSink& sense,
                               platform::Sleeper& sleeper, platform::Console& console)
    : link_(link),
      record_(record),
      preselector_(preselector),
      freq_plan_(freq_plan),
      params_(params),
      sense_(sense),
      sleeper_(sleeper),
      console_(console) {}

bool FrontEndTuning::PllProgram(uint16_t r, uint16_t b, uint16_t a, uint16_t polarity, uint16_t mux,
                                uint16_t prescaler) {
    if (r > 16383 || b < 3 || b > 8191 || a > 63 || polarity > 1 || mux > 7) return false;
    const SynthesizerWords words = SynthesizerWordsFor(r, b, a, polarity, mux, prescaler);
    for (const uint32_t word : {words.reference, words.n_counter, words.function}) {
        if (link_.PllShiftWord(word) != 0) return false;
    }
    return true;
}

void FrontEndTuning::SendPathPacket(uint64_t freq_hz) {
    path_packet_pending_ = false;
    preselector_.BuildPathPacket(freq_hz >= kConversionPathFromHz);
    record_.SendPacket(record_.Current().PathSelectPacket());
    record_.CopyCurrentToSent();
    sleeper_.SleepMs(kPathChangeWaitMs);
}

int32_t FrontEndTuning::Program(uint64_t freq_hz, bool conversion_path,
                                const store::FreqPlanRecord* row,
                                FrontEndProgramming& programming) {
    if (!TwoTries([&] { return link_.MpsseInit(); })) return kTuneErrorMpsse;
    if (!TwoTries([&] { return link_.ExpanderWrite(programming.port0, programming.port1); })) {
        return kTuneErrorExpander;
    }
    if (!conversion_path) return 0;

    programming.dacs = preselector_.InterpolateFilterDacs(freq_hz);
    const FilterDacValues& dacs = programming.dacs;
    if (!TwoTries([&] { return link_.DacWrite(dacs.Dac_B, dacs.Dac_C, dacs.Dac_D); })) {
        return kTuneErrorDac;
    }
    if (!TwoTries([&] {
            return PllProgram(row->ADF4106_R, row->ADF4106_B, row->ADF4106_A, row->ADF4106_pol,
                              row->ADF4106_Mux, row->ADF4106_P);
        })) {
        return kTuneErrorSynthesizer;
    }
    // The CBUS shift left MPSSE mode.
    if (!TwoTries([&] { return link_.MpsseInit(); })) return kTuneErrorMpsse;
    programming.port1 |= kPort1Programmed;
    if (!TwoTries([&] { return link_.ExpanderWrite(programming.port0, programming.port1); })) {
        return kTuneErrorExpander;
    }
    sleeper_.SleepMs(params_.SettleDelayMs);
    return 0;
}

void FrontEndTuning::ReportFailure(uint64_t freq_hz, int32_t result) {
    if (result == reported_failure_) return;
    reported_failure_ = result;
    console_.Printf("FrontEndTune %" PRIu64 " Hz: %s failed (%d), front end not programmed\n",
                    freq_hz, StepName(result), static_cast<int>(result));
}

int32_t FrontEndTuning::FrontEndTune(uint64_t freq_hz) {
    const bool conversion_path = freq_hz >= kConversionPathFromHz;
    FrontEndProgramming programming;
    const store::FreqPlanRecord* row = nullptr;

    if (!conversion_path) {
        sense_.SetFrontEndSenseBit(false);
        programming.port0 = kPort0Hf;
        // The start commands clear VhfActive so that the first conversion-path tuning after
        // a start resends the path packet. A digitiser that the last tuning before a stop
        // left on the conversion path would then never be switched back by an HF tuning
        // (the HF signals vanish after a VHF sweep), so the packet is also sent while the
        // record still selects the conversion path.
        if (vhf_active_ || path_packet_pending_ ||
            PathSelectsConversion(record_.Current().PathSelectPacket())) {
            vhf_active_ = false;
            SendPathPacket(freq_hz);
        }
    } else {
        // Every conversion-path step needs row data. A frequency the plan does not cover
        // (below its first row, or an empty plan) is refused before anything changes: no
        // path switch, no USB traffic, and the synthesizer's error result, so that nothing
        // is tuned to a row that does not serve the frequency.
        programming.row = FindFreqRow(freq_plan_, freq_hz);
        if (programming.row < 0) {
            console_.Printf("FrontEndTune %" PRIu64
                            " Hz: no frequency plan row, front end not tuned\n",
                            freq_hz);
            return kTuneErrorSynthesizer;
        }
        row = &freq_plan_.rows[static_cast<size_t>(programming.row)];
        if (!vhf_active_) {
            sleeper_.SleepMs(kPathChangeWaitMs);
            vhf_active_ = true;
            path_packet_pending_ = true;
        }
        programming.port0 = VhfPort0(*row, preselector_.RequestedAttenuation());
        if (path_packet_pending_) SendPathPacket(freq_hz);
    }

    // HF tunings after an HF programming leave the front end alone; a VHF programming
    // leaves port 1 non-zero, so VHF tunings always program.
    const bool unchanged = programming.port0 == last_.port0 && programming.row == last_.row &&
                           last_.port1 == 0 && last_.dacs == FilterDacValues{};
    if (!unchanged) {
        if (conversion_path) {
            const bool sense_high = link_.ReadSense();
            sense_.SetFrontEndSenseBit(sense_high);
            programming.port1 = sense_high ? 0 : kPort1SenseLow;
        }
        const int32_t failure = Program(freq_hz, conversion_path, row, programming);
        if (failure != 0) {
            // Nothing is stored, so the next call programs again. Beyond the result, which
            // the caller lets flow into TuningFreq, one console line names the failing step.
            ReportFailure(freq_hz, failure);
            return failure;
        }
        last_ = programming;
        reported_failure_ = 0;
    }

    if (!conversion_path) return static_cast<int32_t>(static_cast<uint32_t>(freq_hz));
    return static_cast<int32_t>(static_cast<uint32_t>(row->FreqIF2));
}

bool FrontEndTuning::CheckFrontEndLink() {
    const int index = link_.FindFrontEndDevice();
    const bool ok = index >= 0 && link_.Open(index) && link_.MpsseInit() && link_.DacInit() &&
                    FrontEndTune(kStartupCheckFreqHz) == static_cast<int32_t>(kStartupCheckFreqHz);
    if (!ok) console_.Printf("\n-->configuration FTDI error\n");
    return ok;
}

}  // namespace zum::hardware
