// FrontEndTuning: turns a receive frequency into front-end settings, and the start-up check
// of the front-end link.
//
// Below 30 MHz the signal is sampled directly: the front end only switches to its HF path
// and the NCO works at the receive frequency itself. From 30 MHz up the front end converts:
// the frequency-plan row nearest the receive frequency gives the synthesizer counters, the
// port-expander switch bits and the final IF (FreqIF2), at which the NCO then works; the
// preselector DACs are set from TabFilterUFE.
//
// What it owns: VhfActive (the last tuning was on the conversion path), PathPacketPending,
// and the values of the last successful programming (port bytes, DAC values, plan row), by
// which an HF tuning after an HF programming leaves the USB device alone. How it meets the
// others: it programs through FrontEndLink, sends the path packet through the record control
// (with the path code of the Preselector), reads RequestedAttenuation from the Preselector,
// the plan and general parameters from the store's tables, and reports the sense line to
// the engine's MeasStatus through FrontEndSenseSink.
//
// Not thread-safe and no lock of its own: callers hold EngineMutex (the command handlers on
// the main thread, the engine on the acquisition thread); start-up calls CheckFrontEndLink
// before the acquisition can run.
#pragma once

#include <cstdint>

#include "hardware/front_end_link.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::hardware {

// Error results of FrontEndTune.
inline constexpr int32_t kTuneErrorSynthesizer = -1;  // also: no plan row for a VHF frequency
inline constexpr int32_t kTuneErrorMpsse = -2;
inline constexpr int32_t kTuneErrorDac = -3;
inline constexpr int32_t kTuneErrorExpander = -4;

// The fixed wait before and after a change between the HF and the conversion path.
inline constexpr uint32_t kPathChangeWaitMs = 20;

// The frequency the start-up check tunes to, and must get back.
inline constexpr uint64_t kStartupCheckFreqHz = 9000;

// Where the tuning reports the front end's sense line (CBUS3): bit 4 of MeasStatus
// (FrontEndSenseBit), which the engine owns and the results command reports to the client.
// Called by the holder of EngineMutex.
class FrontEndSenseSink {
  public:
    virtual ~FrontEndSenseSink() = default;
    virtual void SetFrontEndSenseBit(bool high) = 0;
};

// The three 24-bit latch words of the synthesizer, in the order they are shifted.
struct SynthesizerWords {
    uint32_t reference = 0;  // R x 4 (control bits 00)
    uint32_t n_counter = 0;  // B x 256 + A x 4 + 1
    uint32_t function = 0;   // 2, + 0x80 for positive polarity, + mux x 16, + P in bits 22-23
};
// The words for the counters of a plan row; none of the ranges is checked here.
SynthesizerWords SynthesizerWordsFor(uint16_t r, uint16_t b, uint16_t a, uint16_t polarity,
                                     uint16_t mux, uint16_t prescaler);

// The last successful programming of the front end.
struct FrontEndProgramming {
    uint8_t port0 = 0;
    uint8_t port1 = 0;
    FilterDacValues dacs{};
    int32_t row = -1;
    friend bool operator==(const FrontEndProgramming&, const FrontEndProgramming&) = default;
};

class FrontEndTuning {
  public:
    // Every reference must outlive the tuning. The tables are read at each call, so a
    // reload of the settings takes effect at the next tuning.
    FrontEndTuning(FrontEndLink& link, RecordControl& record, Preselector& preselector,
                   const store::FreqPlanTable& freq_plan, const store::GeneralParams& params,
                   FrontEndSenseSink& sense, platform::Sleeper& sleeper,
                   platform::Console& console);
    FrontEndTuning(const FrontEndTuning&) = delete;
    FrontEndTuning& operator=(const FrontEndTuning&) = delete;

    // Sets the front end for `freq_hz` and returns the frequency the NCO must tune to (the
    // receive frequency below 30 MHz, the row's FreqIF2 from 30 MHz up, as 32-bit values),
    // or an error result: -2 MPSSE set-up, -4 port expander, -3 DAC, -1 synthesizer, each
    // after two tries; -1 also for a conversion-path frequency that the plan has no row for.
    // A change of path sends the path packet at once (20 ms waits around it). The USB device
    // is not touched when the switch bits and row equal the last HF programming's.
    int32_t FrontEndTune(uint64_t freq_hz);

    // Loads the synthesizer: refuses (false, nothing written) unless R <= 16383,
    // 3 <= B <= 8191, A <= 63, polarity <= 1 and mux <= 7; then shifts the reference, N
    // counter and function latch words, stopping at the first failure.
    bool PllProgram(uint16_t r, uint16_t b, uint16_t a, uint16_t polarity, uint16_t mux,
                    uint16_t prescaler);

    // At start-up: finds and opens the front end's device, sets up MPSSE, initialises
    // the DAC and tunes to 9000 Hz, which must come back as 9000. Any failure prints
    // "\n-->configuration FTDI error\n" and returns false; start-up goes on either way.
    bool CheckFrontEndLink();

    // The start commands: the first conversion-path tuning after a start waits 20 ms and
    // resends the path packet.
    void ClearVhfActive() { vhf_active_ = false; }

    bool VhfActive() const { return vhf_active_; }
    bool PathPacketPending() const { return path_packet_pending_; }
    const FrontEndProgramming& LastProgramming() const { return last_; }

  private:
    // Builds the path packet for `freq_hz`, sends it with the current mode bytes, copies the
    // current record into the sent one and waits 20 ms.
    void SendPathPacket(uint64_t freq_hz);
    // The programming steps, each tried twice; 0 or the error result of the failing step.
    int32_t Program(uint64_t freq_hz, bool conversion_path, const store::FreqPlanRecord* row,
                    FrontEndProgramming& programming);
    // One console line when a programming fails with a result other than the one reported
    // last (a sweep over a broken front end does not repeat it at every step).
    void ReportFailure(uint64_t freq_hz, int32_t result);

    FrontEndLink& link_;
    RecordControl& record_;
    Preselector& preselector_;
    const store::FreqPlanTable& freq_plan_;
    const store::GeneralParams& params_;
    FrontEndSenseSink& sense_;
    platform::Sleeper& sleeper_;
    platform::Console& console_;

    bool vhf_active_ = false;
    bool path_packet_pending_ = false;
    FrontEndProgramming last_{};
    int32_t reported_failure_ = 0;  // the failure last printed, 0 after a success
};

}  // namespace zum::hardware
