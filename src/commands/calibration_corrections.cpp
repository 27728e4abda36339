#include "commands/calibration_corrections.h"

#include <array>

#include "store/table_names.h"

namespace zum::commands {
namespace {

constexpr uint8_t kPrepareClearTable = 0;
constexpr uint8_t kPrepareClearBands = 1;

}  // namespace

void CalibrationCorrections::ArmPreparation(uint8_t preparation, bool verify_only) {
    clear_table_pending_ = !verify_only && preparation == kPrepareClearTable;
    clear_bands_ = !verify_only && preparation == kPrepareClearBands;
    run_failure_.clear();
    slice_store_failed_ = false;
}

void CalibrationCorrections::SliceAccepted(int32_t /*band*/, uint64_t centre_hz) {
    if (clear_table_pending_) {
        if (const auto table = store_.CurrentCalTable()) store_.ClearTable(store::TableOf(*table));
        clear_table_pending_ = false;
    }
    if (clear_bands_) {
        // A one-entry span: the band of the slice's centre alone.
        const std::array<uint64_t, 1> centre = {centre_hz};
        store_.ResetCalTableSection(centre);
    }
}

void CalibrationCorrections::PreselDACCalPoint(int32_t band, uint64_t freq_hz,
                                               float level_db) {
    const store::StoreOutcome stored = store_.PreselDACCalPoint(band, freq_hz, level_db);
    if (!stored.ok && !slice_store_failed_) {
        slice_store_failed_ = true;
        if (run_failure_.empty())
            run_failure_ = "band " + std::to_string(band) + " not stored: " + stored.reason;
    }
}

void CalibrationCorrections::SliceStored(int32_t /*band*/) {
    slice_store_failed_ = false;
    RecordRun();
}

void CalibrationCorrections::SliceRefused(int32_t band, const std::string& reason) {
    if (run_failure_.empty()) run_failure_ = "band " + std::to_string(band) + " refused: " + reason;
    RecordRun();
}

void CalibrationCorrections::RecordRun() {
    if (outcomes_ == nullptr) return;
    outcomes_->Record(store::OperationKind::kCalibrationStore, run_failure_.empty(), run_failure_);
}

}  // namespace zum::commands
