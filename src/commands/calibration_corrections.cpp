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

void CalibrationCorrections::SliceStored(int32_t /*band*/) {
    if (outcomes_ != nullptr) outcomes_->Record(store::OperationKind::kCalibrationStore, true);
}

void CalibrationCorrections::SliceRefused(int32_t band, const std::string& reason) {
    if (outcomes_ != nullptr) {
        outcomes_->Record(store::OperationKind::kCalibrationStore, false,
                          "band " + std::to_string(band) + " refused: " + reason);
    }
}

}  // namespace zum::commands
