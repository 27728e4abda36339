// Preselector, HF filters, step attenuator and input path: the input side of the receiver.
//
// What it owns: the path code the client selected (PathCode), the attenuation the client
// asked for (RequestedAttenuation) and the one in force (AppliedAttenuation, which the
// over-range handling raises step by step). Above 30 MHz the preselector is tuned by three
// DAC values interpolated over TabFilterUFE (the front-end tuning writes them); below
// 30 MHz one of seven HF filters is switched in by the band of the current tuning. The
// attenuator and HF filter bits travel in the record's filter packet, the path code in its
// path packet; the gain byte goes with Cmd_ExtIO code 29 (its result is not used).
//
// Callers: the tuning (BuildFilterAttenPacket, BuildPathPacket, InterpolateFilterDacs, the
// attenuation pair), the over-range handling (IncreaseAttenuation) and the path command
// (SelectPathCode), all holding EngineMutex; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/acquisition_driver.h"
#include "hardware/engine_hooks.h"
#include "hardware/record_control.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::hardware {

// Attenuation levels in dB; -10 is the preamplifier with no attenuation.
inline constexpr int32_t kAttenuationPreamp = -10;
inline constexpr int32_t kAttenuationMax = 30;

// PathCode after start-up.
inline constexpr int32_t kInitialPathCode = 0x300;

// Preselector DAC values for channels B, C and D (channel A is fixed, general parameter 30).
struct FilterDacValues {
    uint16_t Dac_B = 0;
    uint16_t Dac_C = 0;
    uint16_t Dac_D = 0;
    friend bool operator==(const FilterDacValues&, const FilterDacValues&) = default;
};

// The DAC values at `freq_hz`: at or below the first row, or at a row's FreqIn, that row's
// values; between two rows each value blended linearly (single precision, made positive and
// truncated); above the last row (or past row 99) the last row's values; an empty table
// gives 0, 0, 0. Nothing is extrapolated.
FilterDacValues InterpolateFilterDacs(const store::FilterDacTable& table, uint64_t freq_hz);

class Preselector {
  public:
    // Every reference must outlive the preselector; the tables are read at each call, so a
    // reload of the settings takes effect at the next one.
    Preselector(RecordControl& record, AcquisitionDriver& driver, EngineHooks& engine,
                const store::GeneralParams& params, const store::FilterDacTable& filter_dacs);

    FilterDacValues InterpolateFilterDacs(uint64_t freq_hz) const;

    // Fills the current record's filter packet (selector 04 00 80, mode bytes left to the
    // send) and FilterShiftWord for a receive frequency and AppliedAttenuation:
    //   HF filter: bands 0..6 of the current tuning set data byte 2 = one-hot bit k and bits
    //     2, 3 of data byte 3; other bands no filter bits.
    //   from 30 MHz: code 29 with VhfGainByte; attenuator code -10 -> 3, 10 -> 2, 20 -> 1,
    //     30 -> 0 (and the 30 dB flag armed), any other -> 3; every level but 30 clears the
    //     flag.
    //   below 30 MHz: -10 -> code 29 with 1, attenuator 3; 10 -> code 29 with 0, attenuator
    //     2; otherwise code 29 with 0 and 20 -> 1, 30 -> 0, other -> 3; the flag is left alone.
    //   The attenuator code lands in bits 28-29 of the word (3 = 0 dB ... 0 = 30 dB).
    void BuildFilterAttenPacket(uint64_t freq_hz);

    // One attenuation step up (-10 -> 0 -> 10 -> 20 -> 30): the engine's calibration table
    // for the new level, the filter packet for RequestedFreq, then the commit (change mask,
    // CommitRecord, copy). At 30, or at a level outside the ladder, false and nothing is
    // changed or sent. RequestedAttenuation is not changed.
    bool IncreaseAttenuation();

    // Command 30, after its reply: PathCode = 0x300 + 0x100 x selection for selections 0..4,
    // else 0; the path packet (conversion-path bit from the record's TuningFreq) is sent at
    // once and the current record copied into the sent one.
    void SelectPathCode(int32_t selection);

    // Writes the current record's path packet from its template with PathCode and the
    // conversion-path bit (the front-end tuning sends it when the path changes).
    void BuildPathPacket(bool conversion_path);

    int32_t PathCode() const { return path_code_; }
    int32_t RequestedAttenuation() const { return requested_attenuation_db_; }
    void SetRequestedAttenuation(int32_t db) { requested_attenuation_db_ = db; }
    int32_t AppliedAttenuation() const { return applied_attenuation_db_; }
    void SetAppliedAttenuation(int32_t db) { applied_attenuation_db_ = db; }

  private:
    // Code 29 with one byte; the result is not used.
    void SendGainByte(uint8_t gain_byte);

    RecordControl& record_;
    AcquisitionDriver& driver_;
    EngineHooks& engine_;
    const store::GeneralParams& params_;
    const store::FilterDacTable& filter_dacs_;

    int32_t path_code_ = kInitialPathCode;
    int32_t requested_attenuation_db_ = 0;
    int32_t applied_attenuation_db_ = 0;
};

}  // namespace zum::hardware
