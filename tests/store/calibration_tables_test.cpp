// The calibration tables and the tracking-point store, run against both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "store_test_support.h"

namespace zum::testing {
namespace {

using store::CalTableId;

class CalibrationTablesTest : public StoreSuite {
  protected:
    // Band `band` of tblCal_0dB filled with n points from `first_hz` spaced `step_hz`, the
    // level of point j being base + j.
    ::testing::AssertionResult FillBand(int band, int n, uint64_t first_hz, uint64_t step_hz,
                                        int base = 0, const char* table = "tblCal_0dB") {
        return Sql("WITH RECURSIVE n(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM n WHERE j < " +
                   std::to_string(n - 1) + ") INSERT INTO " + table +
                   " (CalFftSlice, CalFreq, CalLevel) SELECT " + std::to_string(band) + ", " +
                   std::to_string(first_hz) + " + j * " + std::to_string(step_hz) + ", " +
                   std::to_string(base) + " + j FROM n ORDER BY j;");
    }
    std::vector<std::string> Band(int band, const char* table = "tblCal_0dB") {
        return Rows(std::string("SELECT CalFreq, CalLevel FROM ") + table +
                    " WHERE CalFftSlice=" + std::to_string(band) + " ORDER BY ID");
    }
    std::vector<std::string> Everything() {
        return Rows("SELECT ID, CalFftSlice, CalFreq, CalLevel FROM tblCal_0dB ORDER BY ID");
    }
};

TEST_P(CalibrationTablesTest, BandReadsAscendingZeroWhenEmptyAndStopsAt3009Points) {
    ASSERT_TRUE(
        Sql("INSERT INTO tblCal_10dB (CalFftSlice, CalFreq, CalLevel) VALUES"
            " (4, 17000000, 3.5), (4, 15000000, 1.5), (4, 16000000, 2.5);"));
    ASSERT_TRUE(FillBand(6, 3010, 25000000, 10, 0, "tblCal_10dB"));
    store_->LoadCalTable(CalTableId::k10dB);

    const store::CalTable& table = store_->CalTableOf(CalTableId::k10dB);
    EXPECT_EQ(table.Row(4)[0], 1.5f);
    EXPECT_EQ(table.Row(4)[1], 2.5f);
    EXPECT_EQ(table.Row(4)[2], 3.5f);
    EXPECT_EQ(table.Row(4)[3], 0.0f);
    for (int i = 0; i < store::kCalPointsPerBand; ++i) ASSERT_EQ(table.Row(5)[i], 0.0f) << i;
    EXPECT_EQ(table.Row(6)[3008], 3008.0f);
    EXPECT_EQ(table.Row(7)[0], 0.0f);  // the 3010th point did not spill into the next band
    EXPECT_EQ(console_.Captured(), "");
    // Only the table asked for.
    EXPECT_EQ(store_->CalTableOf(CalTableId::k0dB).Row(4)[0], 0.0f);
}

TEST_P(CalibrationTablesTest, ReloadStartsFromZero) {
    ASSERT_TRUE(FillBand(8, 3, 35000000, 24000, 1));
    store_->LoadCalTable(CalTableId::k0dB);
    ASSERT_TRUE(Sql("DELETE FROM tblCal_0dB WHERE CalFreq > 35000000;"));
    store_->LoadCalTable(CalTableId::k0dB);
    EXPECT_EQ(store_->CalTableOf(CalTableId::k0dB).Row(8)[0], 1.0f);
    EXPECT_EQ(store_->CalTableOf(CalTableId::k0dB).Row(8)[1], 0.0f);
}

// The reload that ends a calibration (and the one any command asks for) reads every band
// while EngineMutex is free and takes it only to swap the fresh table in: with the mutex held
// elsewhere for the whole time, all the band reads still happen and the table in force stays
// untouched until the mutex is released.
TEST_P(CalibrationTablesTest, ReloadReadsOutsideTheEngineMutexAndSwapsUnderIt) {
    ASSERT_TRUE(FillBand(8, 3, 35000000, 24000, 1));
    std::mutex engine_mutex;
    MutexProbeDatabase probe(*database_, engine_mutex);
    store::SettingsStore store(probe, console_);
    std::unique_lock engine_lock(engine_mutex);
    std::thread reload([&] {
        EXPECT_TRUE(store.LoadCalTable(CalTableId::k0dB, &engine_mutex).ok);
    });
    // Every band is read while this thread holds the mutex; generous: the reads wait on
    // nothing but the disk.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (probe.free.load() + probe.held.load() < store::kCalBandCount &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(probe.held.load(), store::kCalBandCount);  // all while this thread held it
    EXPECT_EQ(probe.free.load(), 0);
    // The reload now waits for the mutex: the table in force is still the empty one.
    EXPECT_EQ(store.CalTableOf(CalTableId::k0dB).Row(8)[0], 0.0f);
    engine_lock.unlock();
    reload.join();
    EXPECT_EQ(store.CalTableOf(CalTableId::k0dB).Row(8)[0], 1.0f);
    EXPECT_EQ(store.CalTableOf(CalTableId::k0dB).Row(8)[2], 3.0f);
}

TEST_P(CalibrationTablesTest, CopyOfBandThreeOverTwentyToThirtyMegahertz) {
    ASSERT_TRUE(FillBand(3, 221, 9999000, 24000, 100));
    ASSERT_TRUE(FillBand(5, 5, 20000000, 1000, 900));
    ASSERT_TRUE(FillBand(7, 2, 30000000, 1000, 700));
    store_->SetCurrentCalTable(CalTableId::k0dB);

    store_->CopyCalTableSection(12000000, 20000000, 30000000);

    for (const auto& [band, start_hz] : {std::pair{5, 19998000}, std::pair{6, 24999000}}) {
        const auto rows = Band(band);
        ASSERT_EQ(rows.size(), 221u) << band;
        for (int j = 0; j < 221; ++j) {
            ASSERT_EQ(rows[j],
                      std::to_string(start_hz + 24000 * j) + "|" + std::to_string(100 + j) + ".0")
                << band << " " << j;
        }
    }
    EXPECT_EQ(Band(5).back(), "25278000|320.0");
    EXPECT_EQ(Band(6).back(), "30279000|320.0");
    EXPECT_EQ(Band(3).size(), 221u);
    EXPECT_EQ(Band(3).front(), "9999000|100.0");
    EXPECT_EQ(Band(7).size(), 2u);
    EXPECT_EQ(console_.Captured(), "Wait for... 20000000\nWait for... 25000000\n");
}

TEST_P(CalibrationTablesTest, CopyWithinOneBandChangesNothing) {
    ASSERT_TRUE(FillBand(3, 4, 9999000, 24000));
    ASSERT_TRUE(FillBand(5, 4, 20000000, 24000, 50));
    const auto before = Everything();
    store_->SetCurrentCalTable(CalTableId::k0dB);

    store_->CopyCalTableSection(12000000, 20000000, 24000000);
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(console_.Captured(), "");
}

TEST_P(CalibrationTablesTest, CopyWhoseSourceLiesInTheRangeKeepsTheSource) {
    ASSERT_TRUE(FillBand(5, 221, 20000000, 1000, 10));
    ASSERT_TRUE(FillBand(6, 3, 25000000, 1000, 600));
    const auto source = Band(5);
    store_->SetCurrentCalTable(CalTableId::k0dB);

    store_->CopyCalTableSection(22000000, 20000000, 31000000);  // bands 5 and 6
    EXPECT_EQ(Band(5), source);
    const auto copied = Band(6);
    ASSERT_EQ(copied.size(), 221u);
    EXPECT_EQ(copied.front(), "24999000|10.0");
    EXPECT_EQ(copied.back(), "30279000|230.0");
    EXPECT_EQ(console_.Captured(), "Wait for... 20000000\nWait for... 25000000\n");
}

TEST_P(CalibrationTablesTest, FailedCopyLeavesTheTableAsItWas) {
    ASSERT_TRUE(FillBand(3, 221, 9999000, 24000, 100));
    ASSERT_TRUE(FillBand(5, 5, 20000000, 1000, 900));
    ASSERT_TRUE(
        Sql("CREATE TRIGGER refuse BEFORE UPDATE ON tblCal_0dB WHEN NEW.CalFreq = 24999000"
            " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;"));
    const auto before = Everything();
    store_->SetCurrentCalTable(CalTableId::k0dB);

    store_->CopyCalTableSection(12000000, 20000000, 30000000);
    EXPECT_EQ(Everything(), before);
    const std::string log = console_.Captured();
    EXPECT_EQ(
        log.rfind("Wait for... 20000000\nWait for... 25000000\nResetCalTableSection Error:\n", 0),
        0u)
        << log;
    EXPECT_NE(log.find("refused by the test"), std::string::npos) << log;
}

TEST_P(CalibrationTablesTest, RangeDeleteOfOneToThirtyOneMegahertzRemovesBandsOneToSeven) {
    for (int band = 0; band <= 8; ++band) ASSERT_TRUE(FillBand(band, 2, 1000000 * band, 10));
    store_->SetCurrentCalTable(CalTableId::k0dB);
    const uint64_t sweep[] = {1000000, 5000000, 31000000};

    store_->ResetCalTableSection(sweep);
    EXPECT_EQ(Rows("SELECT DISTINCT CalFftSlice FROM tblCal_0dB ORDER BY 1"),
              (std::vector<std::string>{"0", "8"}));
    EXPECT_EQ(console_.Captured(), "");
}

TEST_P(CalibrationTablesTest, RangeDeleteWithoutSweepTableDeletesNothing) {
    ASSERT_TRUE(FillBand(2, 2, 5000000, 10));
    store_->SetCurrentCalTable(CalTableId::k0dB);
    store_->ResetCalTableSection({});
    EXPECT_EQ(Band(2).size(), 2u);
}

TEST_P(CalibrationTablesTest, StoredPointsGoToTheCurrentTable) {
    store_->SetCurrentCalTable(CalTableId::k20dB);
    store_->PreselDACCalPoint(9, 42504000, -1.25f);
    store_->SetCurrentCalTable(CalTableId::kPre);
    store_->PreselDACCalPoint(60, 4000000000ULL, 2.5f);
    EXPECT_EQ(Band(9, "tblCal_20dB"), (std::vector<std::string>{"42504000|-1.25"}));
    EXPECT_EQ(Band(60, "tblCal_Pre"), (std::vector<std::string>{"4000000000|2.5"}));
    EXPECT_EQ(console_.Captured(), "");
}

TEST_P(CalibrationTablesTest, PointsStoredFromAnotherThreadWhileBandsAreRead) {
    // The calibration sweep stores from the acquisition thread while the main thread may
    // read the same table: each waits for the other's short lock instead of failing (the
    // waits of one operation are bounded in all, so the writer stores a slice's worth of
    // points, not an endless stream). How much waiting fits in the server's budget depends
    // on how fast the disk commits; the store here may wait long enough for any disk.
    constexpr uint32_t kWaitForAnyDiskMs = 60000;
    store_ = std::make_unique<store::SettingsStore>(*database_, console_, kWaitForAnyDiskMs);
    store_->SetCurrentCalTable(CalTableId::k10dB);
    constexpr int kPoints = 20;
    std::thread sweep([&] {
        for (int i = 0; i < kPoints; ++i) store_->PreselDACCalPoint(9, 40000000 + i, 1.0f);
    });
    const store::StoreOutcome loaded = store_->LoadCalTable(CalTableId::k10dB);
    sweep.join();
    EXPECT_TRUE(loaded.ok) << loaded.reason;
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM tblCal_10dB WHERE CalFftSlice = 9"),
              std::vector<std::string>{std::to_string(kPoints)});
    EXPECT_EQ(console_.Captured(), "");
}

TEST_P(CalibrationTablesTest, PointWithoutCurrentTableIsRefusedWithItsMessage) {
    store_->PreselDACCalPoint(9, 42504000, 1.0f);
    EXPECT_EQ(console_.Captured().rfind("PreselDACCalPoint Error:\n", 0), 0u);
}

TEST_P(CalibrationTablesTest, ClearTableEmptiesOnlyThatTable) {
    ASSERT_TRUE(FillBand(1, 3, 1000000, 10, 0, "tblCal_30dB"));
    ASSERT_TRUE(FillBand(1, 3, 1000000, 10));
    store_->ClearTable(store::Table::kCal30dB);
    EXPECT_TRUE(Band(1, "tblCal_30dB").empty());
    EXPECT_EQ(Band(1).size(), 3u);
}

TEST_P(CalibrationTablesTest, StoredTrackingPointsComeBackAscending) {
    const store::TrackingCalPoint points[] = {
        {30000000, 89.5f, 8000}, {1000000, 90.0f, 8100}, {9000, 90.25f, 8200}};
    ASSERT_TRUE(Sql("INSERT INTO tblTrackingCalibration VALUES (5, 1, 1);"));

    store_->StoreTrackingCal(points);
    const auto& table = store_->TrackingCal();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].CalibFreq, 9000u);
    EXPECT_EQ(table[0].CalibLevel, 90.25f);
    EXPECT_EQ(table[0].CalibRefLevel, 8200);
    EXPECT_EQ(table[2].CalibFreq, 30000000u);
    EXPECT_EQ(Rows("SELECT CalibFreq FROM tblTrackingCalibration ORDER BY rowid"),
              (std::vector<std::string>{"30000000", "1000000", "9000"}));
}

TEST_P(CalibrationTablesTest, FailedTrackingStoreKeepsTheStoredPoints) {
    ASSERT_TRUE(
        Sql("INSERT INTO tblTrackingCalibration VALUES (9000, 90, 8192), (30000000, 89, 8192);"
            "CREATE TRIGGER refuse BEFORE INSERT ON tblTrackingCalibration"
            " WHEN NEW.CalibFreq = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const store::TrackingCalPoint held[] = {{5000, 5.0f, 5}};
    store_->SetTrackingCal(held);
    const store::TrackingCalPoint points[] = {{1000, 1.0f, 1}, {666, 2.0f, 2}, {3000, 3.0f, 3}};

    const store::StoreOutcome outcome = store_->StoreTrackingCal(points);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.reason.find("refused"), std::string::npos) << outcome.reason;
    // Both the database and memory keep what they had.
    EXPECT_EQ(Rows("SELECT CalibFreq FROM tblTrackingCalibration ORDER BY CalibFreq"),
              (std::vector<std::string>{"9000", "30000000"}));
    ASSERT_EQ(store_->TrackingCal().size(), 1u);
    EXPECT_EQ(store_->TrackingCal()[0].CalibFreq, 5000u);
    EXPECT_EQ(console_.Captured().rfind("InsertTrackCalPoint Error:\n", 0), 0u)
        << console_.Captured();
    EXPECT_EQ(console_.Count("InsertTrackCalPoint Error:"), 1u);
}

TEST_P(CalibrationTablesTest, SingleTrackingPointInsert) {
    store_->InsertTrackCalPoint(15000000, 89.75f, 0x1FFF);
    EXPECT_EQ(Rows("SELECT * FROM tblTrackingCalibration"),
              (std::vector<std::string>{"15000000|89.75|8191"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, CalibrationTablesTest,
                         ::testing::Values(Backend::kSqlite, Backend::kOdbc), BackendName);

}  // namespace
}  // namespace zum::testing
