// CalibrationCorrections: where a calibration run's corrections go, slice by slice.
//
// The calibration completion step hands each finished slice here: either refused (its
// measured levels were implausible, engine/calibration_plausibility) or accepted, followed by
// one PreselDACCalPoint per bin into CurrentCalTable. The target table's preparation that
// the calibration-table command asks for (byte 24: 0 clear the table, 1 clear the bands the
// run covers) is carried out here, when a slice is accepted, and not when the table
// arrives: a run whose slices are all refused leaves the stored corrections as they were.
//   0: the whole table is cleared just before the run's first accepted slice is stored;
//      a later refused slice finds its band already cleared (a fresh table was asked for).
//   1: each accepted slice replaces the rows of its own band; a refused slice's band keeps
//      its rows, and so does a band between two slices that no slice measured.
// Each slice's outcome is recorded in store::OperationOutcomes (kCalibrationStore), which
// the status command reports, so that the client can tell a refused calibration. The
// outcome is the run's so far: once a slice of the run was refused or one of its points
// could not be stored, every later slice of that run records the same failure, so that a
// good last slice never hides an earlier failed one from the client's final check.
//
// Threads: ArmPreparation from the calibration-table command, the slice calls from the
// acquisition thread; both hold EngineMutex, which guards the pending preparation.
#pragma once

#include <cstdint>
#include <string>

#include "engine/calibration_measurement.h"
#include "store/operation_outcomes.h"
#include "store/settings_store.h"

namespace zum::commands {

class CalibrationCorrections final : public engine::CalPointStore {
  public:
    // `outcomes` may be null (nothing recorded); both must outlive this object.
    CalibrationCorrections(store::SettingsStore& store, store::OperationOutcomes* outcomes)
        : store_(store), outcomes_(outcomes) {}
    void SetOutcomes(store::OperationOutcomes* outcomes) { outcomes_ = outcomes; }

    // A new calibration table: `preparation` (byte 24) is carried out for the slices that
    // will be accepted; a verify-only table prepares nothing.
    void ArmPreparation(uint8_t preparation, bool verify_only);

    void SliceAccepted(int32_t band, uint64_t centre_hz) override;
    void PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db) override;
    void SliceStored(int32_t band) override;
    void SliceRefused(int32_t band, const std::string& reason) override;

  private:
    void RecordRun();

    store::SettingsStore& store_;
    store::OperationOutcomes* outcomes_;
    bool clear_table_pending_ = false;  // preparation 0, until the first accepted slice
    bool clear_bands_ = false;          // preparation 1: every accepted slice's own band
    std::string run_failure_;           // the run's first failure; empty while all went well
    bool slice_store_failed_ = false;   // a point of the current slice was not stored
};

}  // namespace zum::commands
