// The tracking generator: a known signal for calibration and tracking measurements.
//
// Below 30 MHz it is the reference DDS inside the digitiser box, clocked at 368.64 MHz, set
// through the record's tracking packet (frequency word and 14-bit amplitude code); its
// amplitude follows from the level asked for and tblTrackingCalibration, which says at which
// amplitude code each frequency gave which level. Above 30 MHz the outside signal generator
// serves (OutsideGeneratorLink). The auxiliary controller is told whether the generator is
// on below 30 MHz (the tracking byte, AuxTrackingSink through the record control).
//
// What it owns: the generator settings (GeneratorOn, GeneratorMode, GeneratorFreq,
// GeneratorLevel) that the sweep table, the calibration table and CmdSetTrGenFreqLev set.
// Callers: the tuning and the calibration sweep (BuildTrackingPacket), commands 15 and 16
// (SetTrackingRegisters, UpdateTrackingGenerator); all hold EngineMutex, nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hardware/record_control.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "store/settings_tables.h"

namespace zum::hardware {

inline constexpr double kTrackingDdsClockHz = 368640000.0;
inline constexpr uint16_t kTrackingAmplitudeMask = 0x3FFF;

struct TrackingGeneratorSettings {
    uint8_t GeneratorOn = 0;      // 1: on; anything else counts as off
    uint8_t GeneratorMode = 0;    // 0 and 1: a tuning sets TrackingFreq = GeneratorFreq
    uint64_t GeneratorFreq = 0;   // Hz
    float GeneratorLevel = 0.0f;  // same unit as CalibLevel
};

// The DDS frequency word of `freq_hz`: trunc(2^32 x freq / 368.64 MHz + 0.5), low 32 bits.
uint32_t DdsFrequencyWord(uint64_t freq_hz);

// (y1 - y2) / (x1 - x2) x (x - x2) + y2 in single precision, the frequencies converted to
// float. Outside [x1, x2] it prints "attenzione: la frequenza non \xE8 interna al range
// indicato per l'interpolazione\n" (the accented letter is the single byte 0xE8) and
// extrapolates. Two points at the same frequency (as floats) have no slope: the result is
// then y2, the level of the later point, instead of a division by zero.
float InterpolateLinear(uint64_t x1, float y1, uint64_t x2, float y2, uint64_t x,
                        platform::Console& console);

class TrackingGenerator {
  public:
    // Every reference must outlive the generator. `tracking_cal` is read at each call (a
    // reload or a client's new table takes effect at the next one).
    TrackingGenerator(RecordControl& record, OutsideGeneratorLink& outside_generator,
                      const store::TrackingCalTable& tracking_cal, platform::Console& console);

    TrackingGeneratorSettings& Settings() { return settings_; }
    const TrackingGeneratorSettings& Settings() const { return settings_; }

    // Fills the current record's tracking packet (selector 00 01 10, mode bytes left to the
    // send) for generator frequency `gf_hz`, receive frequency `rf_hz` and `level`:
    //   generator off: zero frequency word and amplitude, TrackingAmplitude 0;
    //   rf at or above 30 MHz (the conversion path): the outside generator is set to gf (the
    //     packet stays zero, TrackingAmplitude unchanged);
    //   otherwise only a direct-sampling tuning (NcoFreq equal to rf, no NCO override) sets
    //     the DDS: the frequency word of gf and the amplitude code from the calibration
    //     table, also stored as TrackingAmplitude.
    void BuildTrackingPacket(uint64_t gf_hz, uint64_t rf_hz, float level);

    // Command 15: the DDS set directly to `freq_hz` and `amplitude` (AND 0x3FFF, also stored
    // as TrackingAmplitude), sent at once. TrackingFreq and the sent record are not changed.
    void SetTrackingRegisters(uint64_t freq_hz, uint16_t amplitude);

    // Command 16's hardware part: the generator settings and TrackingFreq from the payload,
    // BuildTrackingPacket for RequestedFreq, the tracking packet sent at once, then the
    // tracking byte for RequestedFreq set and sent at once.
    void UpdateTrackingGenerator(uint8_t generator_on, uint64_t freq_hz, float level);

    // The amplitude code for `level` at `gf_hz` from the calibration table:
    // trunc(10^((level - Lc) / 20) x CalibRefLevel + 0.5) AND 0x3FFF, where Lc is the
    // table's level at gf (the first row's below the table, interpolated between rows,
    // extrapolated over the last two rows above it with the warning) and CalibRefLevel that
    // of the first row at or above gf (the last row above the table).
    uint16_t AmplitudeFor(uint64_t gf_hz, float level);

  private:
    RecordControl& record_;
    OutsideGeneratorLink& outside_generator_;
    const store::TrackingCalTable& tracking_cal_;
    platform::Console& console_;

    TrackingGeneratorSettings settings_;
    // The empty-table notice has been printed and the table has stayed empty since.
    bool empty_table_reported_ = false;
};

}  // namespace zum::hardware
