// CalibrationPlausibility: whether a finished calibration slice measured the known signal.
//
// A slice's corrections are CalGenLevel - CalMeasured[i]. A bin that read far below the
// known level did not see the generator at all (a generator that was off, unreachable or on
// another frequency, a slice whose bins the generator never visited) and its "correction"
// would lift the receiver's own noise to the known level in every later measurement of the
// band. Such a slice is refused as a whole: nothing of it is stored and the band keeps the
// corrections it had. A measuring run reads without corrections, so the level to expect is
// the known level less the attenuation in force (10, 20 or 30 dB; the preamplifier, -10,
// reads 10 dB higher; any other value switches no attenuator). The threshold is
// kCalMaxShortfallDb below that: the receiver's gain deviates from nominal by a few dB at
// most (ripple, attenuator and preamplifier tolerance), while a missing signal leaves the
// bin at the noise floor, tens of dB lower. A bin never measured (-180 dB, no peak detector
// in the table) or a level that is not a number is refused as well.
//
// Called by the calibration completion step (CalibrationMeasurement) on the acquisition
// thread under EngineMutex, before any row of the slice is stored. Pure: no state.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hardware/calibration_tuning.h"

namespace zum::engine {

// How far below the level to expect a bin may read and still be stored, dB.
inline constexpr float kCalMaxShortfallDb = 20.0f;

// The level a measuring run should read for `known_level_db` at `attenuation_db`
// (AppliedAttenuation).
float ExpectedCalibrationLevelDb(float known_level_db, int32_t attenuation_db);

// Nothing when every bin of `measured_db` (the slice centred on `centre_hz`) read within
// kCalMaxShortfallDb below the level to expect; else the reason for the first bin that did
// not, in the console's words: "bin 7 at 27648000 Hz read 3.1 dBuV, 76.9 dB below the
// 80.0 dBuV expected".
std::optional<std::string> ImplausibleCalibrationSlice(std::span<const float> measured_db,
                                                       float known_level_db, int32_t attenuation_db,
                                                       uint64_t centre_hz,
                                                       hardware::CalibrationSliceGeometry geometry);

}  // namespace zum::engine
