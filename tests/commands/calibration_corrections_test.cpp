// Where a calibration run's slices go on the server: a refused slice stores nothing, leaves
// the target table as it was (its preparation included) and is recorded as a failed
// calibration store with the band and the reason; an accepted slice carries out the table's
// preparation first (0: the whole table, 1: its own band) and is recorded as stored.
#include "commands/calibration_corrections.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../store/store_test_support.h"
#include "store/embedded_sql.h"

namespace zum::testing {
namespace {

class CalibrationCorrectionsTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }

    // A fresh database with the seeded corrections.
    void Reset() {
        std::filesystem::remove(path_);
        std::string error;
        ASSERT_TRUE(
            store::CreateSqliteDatabaseFile(path_, store::DatabaseContents::kSchemaAndSeed, error))
            << error;
        store_.SetCurrentCalTable(store::CalTableId::k0dB);
        all_rows_ = Rows("1=1");
        band21_rows_ = Rows("CalFftSlice=21");
        ASSERT_GT(band21_rows_, 2u);
        ASSERT_GT(all_rows_, band21_rows_);
    }

    size_t Rows(const std::string& where) const {
        return RawRows(path_, "SELECT CalLevel FROM tblCal_0dB WHERE " + where).size();
    }

    void StoreTwoRows() {
        corrections_.SliceAccepted(21, 100000000);
        corrections_.PreselDACCalPoint(21, 99000000, 1.5f);
        corrections_.PreselDACCalPoint(21, 101000000, -0.5f);
        corrections_.SliceStored(21);
    }

    TempDir dir_;
    std::string path_ = dir_.File("zum7700.db");
    platform::Console console_{platform::Console::Mode::kCapture};
    store::SqliteDatabase sqlite_{path_};
    store::SettingsStore store_{sqlite_, console_};
    store::OperationOutcomes outcomes_;
    commands::CalibrationCorrections corrections_{store_, &outcomes_};
    size_t all_rows_ = 0;
    size_t band21_rows_ = 0;
};

TEST_F(CalibrationCorrectionsTest, RefusedSliceKeepsTheTableAndRecordsTheReason) {
    for (const uint8_t preparation : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(preparation));
        corrections_.ArmPreparation(preparation, false);
        corrections_.SliceRefused(21, "bin 0 at 97480000 Hz read 2.0 dBuV");
        EXPECT_EQ(Rows("1=1"), all_rows_);
        const auto outcome = outcomes_.Latest(store::OperationKind::kCalibrationStore);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok);
        EXPECT_EQ(outcome->reason, "band 21 refused: bin 0 at 97480000 Hz read 2.0 dBuV");
    }
}

TEST_F(CalibrationCorrectionsTest, AcceptedSliceCarriesOutThePreparationFirst) {
    const struct {
        uint8_t preparation;
        bool verify_only;
    } cases[] = {
        {0, false},  // the whole table cleared, then the slice's rows
        {1, false},  // only band 21 replaced
        {2, false},  // nothing deleted
        {1, true},   // a verify-only table prepares nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int{c.preparation} << " " << c.verify_only);
        Reset();
        corrections_.ArmPreparation(c.preparation, c.verify_only);
        StoreTwoRows();
        const bool replaces_band = c.preparation == 1 && !c.verify_only;
        const bool clears_table = c.preparation == 0 && !c.verify_only;
        if (clears_table) {
            EXPECT_EQ(Rows("1=1"), 2u);
        } else if (replaces_band) {
            EXPECT_EQ(Rows("CalFftSlice=21"), 2u);
            EXPECT_EQ(Rows("CalFftSlice<>21"), all_rows_ - band21_rows_);
        } else {
            EXPECT_EQ(Rows("1=1"), all_rows_ + 2);
        }
        const auto outcome = outcomes_.Latest(store::OperationKind::kCalibrationStore);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_TRUE(outcome->ok);
    }
    // Preparation 0 clears the table once per run: a second slice adds to the first.
    Reset();
    corrections_.ArmPreparation(0, false);
    StoreTwoRows();
    corrections_.SliceAccepted(8, 36000000);
    corrections_.PreselDACCalPoint(8, 36000000, 0.0f);
    corrections_.SliceStored(8);
    EXPECT_EQ(Rows("1=1"), 3u);
}

TEST_F(CalibrationCorrectionsTest, AFailedSliceStaysTheRunsOutcomeUntilTheNextRun) {
    corrections_.ArmPreparation(1, false);
    corrections_.SliceRefused(21, "bin 0 at 97480000 Hz read 2.0 dBuV");
    StoreTwoRows();  // a later good slice of the same run
    auto outcome = outcomes_.Latest(store::OperationKind::kCalibrationStore);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->reason, "band 21 refused: bin 0 at 97480000 Hz read 2.0 dBuV");
    EXPECT_EQ(outcome->sequence, 2u);

    corrections_.ArmPreparation(1, false);  // a new run starts clean
    StoreTwoRows();
    outcome = outcomes_.Latest(store::OperationKind::kCalibrationStore);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
}

}  // namespace
}  // namespace zum::testing
