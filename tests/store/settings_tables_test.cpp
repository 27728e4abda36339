// The hardware settings loads, run against both backends.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "store_test_support.h"

namespace zum::testing {
namespace {

using store::Table;

// A TabFreqUFE row whose columns all differ, so that a column read into the wrong field
// shows.
std::string PlanRow(uint64_t freq_in, int chan) {
    return "INSERT INTO TabFreqUFE VALUES (" + std::to_string(freq_in) +
           ", 400000000, 21400000, 430000000, 378600000, 14, 26, 10, 1, " + std::to_string(chan) +
           ", 5, 1, -1.25, 2, 1, 1);";
}

std::string PlanRows(int n, uint64_t first_hz) {
    std::string sql;
    for (int i = 0; i < n; ++i) sql += PlanRow(first_hz + 1000000ULL * i, i);
    return sql;
}

class SettingsTablesTest : public StoreSuite {};

TEST_P(SettingsTablesTest, PlanRowsAreHeldAscendingAndEqualKeysKeepTheirOrder) {
    ASSERT_TRUE(Sql(PlanRow(50000000, 1) + PlanRow(40000000, 2) + PlanRow(50000000, 3) +
                    PlanRow(30000000, 4)));
    store_->LoadFreqPlanTable();

    const auto& plan = store_->FreqPlan();
    ASSERT_EQ(plan.count, 4);
    const int expected_chan[] = {4, 2, 1, 3};
    const uint64_t expected_freq[] = {30000000, 40000000, 50000000, 50000000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(plan.rows[i].FreqIn, expected_freq[i]) << i;
        EXPECT_EQ(plan.rows[i].ADF4106_Chan, expected_chan[i]) << i;
    }
    const store::FreqPlanRecord& r = plan.rows[0];
    EXPECT_EQ(r.FreqIF1, 400000000u);
    EXPECT_EQ(r.FreqIF2, 21400000u);
    EXPECT_EQ(r.FreqOL1, 430000000u);
    EXPECT_EQ(r.FreqOL2, 378600000u);
    EXPECT_EQ(r.ADF4106_A, 14);
    EXPECT_EQ(r.ADF4106_B, 26);
    EXPECT_EQ(r.ADF4106_R, 10);
    EXPECT_EQ(r.ADF4106_P, 1);
    EXPECT_EQ(r.ADF4106_Mux, 5);
    EXPECT_EQ(r.ADF4106_pol, 1);
    EXPECT_EQ(r.Offset, -1.25);
    EXPECT_EQ(r.EN_LO2, 2);
    EXPECT_EQ(r.EN_300, 1);
    EXPECT_EQ(r.SWAP_IQ, 1);
    EXPECT_EQ(plan.rows[4].FreqIn, 0u);
}

TEST_P(SettingsTablesTest, FilterRowsAreHeldAscending) {
    ASSERT_TRUE(
        Sql("INSERT INTO TabFilterUFE VALUES (60000000, 6, 7, 8);"
            "INSERT INTO TabFilterUFE VALUES (30000000, 3, 4, 5);"));
    store_->LoadFilterTable();
    const auto& filters = store_->FilterDacs();
    ASSERT_EQ(filters.count, 2);
    EXPECT_EQ(filters.rows[0].FreqIn, 30000000u);
    EXPECT_EQ(filters.rows[0].Dac_B, 3);
    EXPECT_EQ(filters.rows[0].Dac_C, 4);
    EXPECT_EQ(filters.rows[0].Dac_D, 5);
    EXPECT_EQ(filters.rows[1].Dac_D, 8);
}

TEST_P(SettingsTablesTest, PlanReloadAfterShrinkingLeavesTheTailZero) {
    ASSERT_TRUE(Sql(PlanRows(40, 30000000)));
    store_->LoadFreqPlanTable();
    ASSERT_EQ(store_->FreqPlan().count, 40);

    ASSERT_TRUE(Sql("DELETE FROM TabFreqUFE WHERE ADF4106_Chan >= 30;"));
    store_->LoadFreqPlanTable();
    const auto& plan = store_->FreqPlan();
    EXPECT_EQ(plan.count, 30);
    EXPECT_EQ(plan.rows[29].FreqIn, 59000000u);
    for (int i = 30; i < store::kFreqPlanSlots; ++i) {
        EXPECT_EQ(plan.rows[i].FreqIn, 0u) << i;
        EXPECT_EQ(plan.rows[i].ADF4106_Chan, 0) << i;
    }
}

TEST_P(SettingsTablesTest, EmptiedPlanKeepsThePreviousRowsAndSaysSo) {
    ASSERT_TRUE(Sql(PlanRows(3, 30000000)));
    store_->LoadFreqPlanTable();
    ASSERT_TRUE(Sql("DELETE FROM TabFreqUFE;"));
    console_.ClearCaptured();

    store_->LoadFreqPlanTable();
    EXPECT_EQ(store_->FreqPlan().count, 3);
    EXPECT_EQ(store_->FreqPlan().rows[2].FreqIn, 32000000u);
    EXPECT_EQ(console_.Captured().rfind("Error:", 0), 0u) << console_.Captured();
    EXPECT_EQ(console_.Count("\n"), 1u);
}

TEST_P(SettingsTablesTest, PlanTakesAtMostItsHundredSlots) {
    ASSERT_TRUE(Sql(PlanRows(101, 30000000)));
    store_->LoadFreqPlanTable();
    EXPECT_EQ(store_->FreqPlan().count, 100);
    EXPECT_EQ(store_->FreqPlan().rows[99].FreqIn, 129000000u);
}

TEST_P(SettingsTablesTest, ColumnThatCannotBeConvertedAbortsTheLoadWithItsMessage) {
    ASSERT_TRUE(Sql(PlanRows(5, 30000000)));
    store_->LoadFreqPlanTable();
    ASSERT_TRUE(Sql("DELETE FROM TabFreqUFE;" + PlanRow(60000000, 1) + PlanRow(35000000, 2) +
                    "UPDATE TabFreqUFE SET ADF4106_A = 'abc' WHERE ADF4106_Chan = 2;"));
    console_.ClearCaptured();

    store_->LoadFreqPlanTable();
    EXPECT_EQ(console_.Captured(),
              "Error:column ADF4106_A: type mismatch: 'abc' is not a number\n");
    const auto& plan = store_->FreqPlan();
    // Nothing of the failed read is installed: the table in force stays whole.
    EXPECT_EQ(plan.count, 5);
    EXPECT_EQ(plan.rows[0].FreqIn, 30000000u);
    EXPECT_EQ(plan.rows[4].FreqIn, 34000000u);
    EXPECT_EQ(plan.rows[4].ADF4106_A, 14);
    EXPECT_EQ(plan.rows[5].FreqIn, 0u);
}

TEST_P(SettingsTablesTest, GeneralParamsConvertByTheirTypes) {
    ASSERT_TRUE(
        Sql("INSERT INTO tblGeneralParam VALUES"
            " (1, 'LevelOffset', 107.5), (2, 'ClientInt2', 1.9), (4, 'Port', 3),"
            " (10, 'Byte10', 257), (11, 'Real11', 12.5), (13, 'Int13', -2.7),"
            " (14, 'Word14', -1.5), (29, 'Real29', 70000.9), (30, 'DacA', 42),"
            " (33, 'GeneratorType', 1), (40, 'Other', 8), (12, 'Real12', 1), (12, 'Real12', 2);"));
    store_->LoadGeneralParams();
    const store::GeneralParams& p = store_->Params();
    EXPECT_EQ(p.LevelOffset, 107.5f);
    EXPECT_EQ(p.ClientInt2, 1);
    EXPECT_EQ(p.GeneratorComPort, 3);
    EXPECT_EQ(p.ClientByte(10), 1);  // 257 cut to 8 bits
    EXPECT_EQ(p.ClientReal11, 12.5);
    EXPECT_EQ(p.ClientReal12, 2.0);  // the last row of an IdSw wins
    EXPECT_EQ(p.ClientInt13, -2);
    EXPECT_EQ(p.ClientWord(14), 65535);
    EXPECT_EQ(p.ClientReal29, 4464.0);  // 70000 cut to 16 bits
    EXPECT_EQ(p.DacChannelAValue, 42);
    EXPECT_EQ(p.GeneratorType, 1);
    EXPECT_EQ(p.ClientWord(15), 1200);  // no row: the default
    EXPECT_TRUE(console_.Captured().find("2   ClientInt2  1.900000\n") != std::string::npos);
    EXPECT_TRUE(console_.Captured().find("40   Other  8.000000\n") != std::string::npos);
}

TEST_P(SettingsTablesTest, ReloadForgetsVanishedParametersExceptThoseWithoutDefault) {
    ASSERT_TRUE(
        Sql("INSERT INTO tblGeneralParam VALUES (2, 'ClientInt2', 7), (4, 'Port', 3),"
            " (31, 'Gain', 9), (5, 'Model', 2), (30, 'DacA', 1);"));
    store_->LoadGeneralParams();
    ASSERT_EQ(store_->Params().ClientInt2, 7);
    ASSERT_TRUE(Sql("DELETE FROM tblGeneralParam WHERE IdSw <> 30;"));

    store_->LoadGeneralParams();
    EXPECT_EQ(store_->Params().ClientInt2, 30);
    EXPECT_EQ(store_->Params().GeneratorComPort, 3);
    EXPECT_EQ(store_->Params().VhfGainByte, 9);
    EXPECT_STREQ(store_->Params().ModelName, "ZUM7700");
}

TEST_P(SettingsTablesTest, ModelNameFollowsParameterFiveByExactValue) {
    const struct {
        const char* value;
        const char* model;
    } steps[] = {{"2", "ZUM7700"}, {"3", "ZUM7700"}, {"1", "M4260"}, {"1.5", "M4260"}};
    ASSERT_TRUE(Sql("INSERT INTO tblGeneralParam VALUES (5, 'ModelSelect', 0);"));
    for (const auto& step : steps) {
        ASSERT_TRUE(Sql(std::string("UPDATE tblGeneralParam SET ParamValue = ") + step.value));
        store_->LoadGeneralParams();
        EXPECT_STREQ(store_->Params().ModelName, step.model) << step.value;
    }
    ASSERT_TRUE(Sql("UPDATE tblGeneralParam SET ParamValue = 2"));
    store_->LoadGeneralParams();
    EXPECT_EQ(std::memcmp(store_->Params().ModelName, "ZUM7700", 8), 0);
}

TEST_P(SettingsTablesTest, GeneralParamErrorKeepsThePreviousValuesAndPrintsItsMessage) {
    ASSERT_TRUE(Sql("INSERT INTO tblGeneralParam VALUES (1, 'LevelOffset', 110);"));
    store_->LoadGeneralParams();
    ASSERT_EQ(store_->Params().LevelOffset, 110.0f);
    ASSERT_TRUE(
        Sql("DELETE FROM tblGeneralParam;"
            "INSERT INTO tblGeneralParam VALUES (2, 'ClientInt2', 7), (13, 'Int13', 'x');"));
    console_.ClearCaptured();
    store_->LoadGeneralParams();
    // The values read before the bad row are not installed, and no default replaces a value.
    EXPECT_EQ(store_->Params().LevelOffset, 110.0f);
    EXPECT_EQ(store_->Params().ClientInt2, 30);
    EXPECT_EQ(store_->Params().ClientInt13, 1);
    EXPECT_EQ(console_.Captured(), "2   ClientInt2  7.000000\nError DB General PARAM!\n");
}

TEST_P(SettingsTablesTest, CountedLoadsReadOrderedRowsAndPrintThem) {
    ASSERT_TRUE(
        Sql("INSERT INTO tblTrackingCalibration VALUES (30000000, 89.5, 8192), (9000, 90, 8193);"
            "INSERT INTO tblPreselBands VALUES (30000000), (150000);"
            "INSERT INTO tblSamplingFreqRange VALUES (32000000, 1, 110592000), (16000000, 0, "
            "122880000);"));
    EXPECT_EQ(store_->LoadTrackingCalibration(), 0);
    EXPECT_EQ(store_->LoadPreselBands(), 0);
    EXPECT_EQ(store_->LoadSamplingFreqRanges(), 0);

    ASSERT_EQ(store_->TrackingCal().size(), 2u);
    EXPECT_EQ(store_->TrackingCal()[0].CalibFreq, 9000u);
    EXPECT_EQ(store_->TrackingCal()[0].CalibLevel, 90.0f);
    EXPECT_EQ(store_->TrackingCal()[1].CalibRefLevel, 8192);
    EXPECT_EQ(store_->PreselBands(), (store::PreselBandStops{150000, 30000000}));
    ASSERT_EQ(store_->SamplingRanges().size(), 2u);
    EXPECT_EQ(store_->SamplingRanges()[1].SampFreqIdx, 1);
    EXPECT_EQ(store_->SamplingRanges()[1].SampFreqVal, 110592000);
    EXPECT_EQ(console_.Captured(),
              "Count:2\n9000 90.000000 2001\n30000000 89.500000 2000\n"
              "Count:2\n150000\n30000000\n"
              "Count:2\n16000000, 0, 122880000\n32000000, 1, 110592000\n");
}

TEST_P(SettingsTablesTest, EmptyCountedTableGivesCountZeroAndItsMessage) {
    ASSERT_TRUE(Sql("INSERT INTO tblPreselBands VALUES (150000);"));
    store_->LoadPreselBands();
    ASSERT_TRUE(Sql("DELETE FROM tblPreselBands;"));
    console_.ClearCaptured();

    EXPECT_EQ(store_->LoadPreselBands(), 0);
    EXPECT_TRUE(store_->PreselBands().empty());
    EXPECT_EQ(console_.Captured().rfind("Count:0\nError:", 0), 0u) << console_.Captured();
}

TEST_P(SettingsTablesTest, CountedLoadErrorKeepsTheRangesInForce) {
    ASSERT_TRUE(Sql("INSERT INTO tblSamplingFreqRange VALUES (1000, 0, 5);"));
    ASSERT_EQ(store_->LoadSamplingFreqRanges(), 0);
    ASSERT_TRUE(Sql("INSERT INTO tblSamplingFreqRange VALUES (2000, 'x', 6), (3000, 2, 7);"));
    EXPECT_EQ(store_->LoadSamplingFreqRanges(), -1);
    ASSERT_EQ(store_->SamplingRanges().size(), 1u);
    EXPECT_EQ(store_->SamplingRanges()[0].SampFreqVal, 5);
}

TEST_P(SettingsTablesTest, CountedTableIsCutToItsBoundBeforeAllocation) {
    ASSERT_TRUE(
        Sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 101)"
            " INSERT INTO tblSamplingFreqRange SELECT i * 1000, 0, i FROM n;"));
    store_->LoadSamplingFreqRanges();
    ASSERT_EQ(store_->SamplingRanges().size(), 100u);
    EXPECT_EQ(store_->SamplingRanges()[99].SampFreqVal, 100);
    EXPECT_TRUE(
        console_.Captured().find("tblSamplingFreqRange: 101 rows, only the first 100 are kept\n") !=
        std::string::npos);
}

TEST_P(SettingsTablesTest, CountRowsOfEmptyAndMissingTables) {
    EXPECT_EQ(store_->CountRows(Table::kPreselBands), 0);
    EXPECT_EQ(console_.Captured(), "Count:0\n");
    ASSERT_TRUE(Sql("DROP TABLE tblPreselBands;"));
    console_.ClearCaptured();

    EXPECT_EQ(store_->CountRows(Table::kPreselBands), -1);
    EXPECT_EQ(console_.Captured().rfind("Error:", 0), 0u);
    EXPECT_EQ(store_->LoadPreselBands(), -1);
}

TEST_P(SettingsTablesTest, DatabaseVersionIsTruncatedAndAMissingRowIsAnError) {
    ASSERT_TRUE(Sql("INSERT INTO tblGeneralParam VALUES (0, 'DataBaseVersion', 3.7);"));
    store_->ReadDatabaseVersion();
    EXPECT_EQ(store_->DatabaseVersion(), 3);
    EXPECT_EQ(console_.Captured(), "");

    ASSERT_TRUE(Sql("DELETE FROM tblGeneralParam;"));
    store_->ReadDatabaseVersion();
    EXPECT_EQ(store_->DatabaseVersion(), 3);
    EXPECT_EQ(console_.Captured().rfind("Configuring b ERR\nError:\n", 0), 0u)
        << console_.Captured();
}

// Another program holds the database in an exclusive transaction (a second connection on a
// thread of its own, as another process would): the whole load gives up once its wait
// budget is spent, names the table, and every table in force stays, the level offset too.
TEST_P(SettingsTablesTest, LoadOfALockedDatabaseFailsAndKeepsTheTablesInForce) {
    ASSERT_TRUE(Sql("INSERT INTO tblGeneralParam VALUES (1, 'LevelOffset', 110);" +
                    PlanRows(3, 30000000) +
                    "INSERT INTO tblTrackingCalibration VALUES (9000, 90, 8192);"));
    ASSERT_TRUE(store_->LoadAllSettings().ok);
    ASSERT_FALSE(store_->RunningOnDefaults());

    std::mutex lock_mutex;
    std::condition_variable lock_changed;
    bool locked = false;
    bool release = false;
    std::thread holder([&] {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const bool began =
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        std::unique_lock<std::mutex> state(lock_mutex);
        locked = began;
        lock_changed.notify_all();
        lock_changed.wait(state, [&] { return release || !began; });
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    });
    {
        std::unique_lock<std::mutex> state(lock_mutex);
        lock_changed.wait_for(state, std::chrono::seconds(30), [&] { return locked; });
    }
    ASSERT_TRUE(locked);
    console_.ClearCaptured();
    const store::StoreOutcome outcome = store_->LoadAllSettings();
    {
        std::lock_guard<std::mutex> state(lock_mutex);
        release = true;
    }
    lock_changed.notify_all();
    holder.join();

    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.reason.rfind("tblGeneralParam: ", 0), 0u) << outcome.reason;
    EXPECT_NE(outcome.reason.find("locked"), std::string::npos) << outcome.reason;
    EXPECT_EQ(store_->Params().LevelOffset, 110.0f);
    EXPECT_EQ(store_->FreqPlan().count, 3);
    EXPECT_EQ(store_->TrackingCal().size(), 1u);
    EXPECT_NE(console_.Captured().find("the previous settings stay in force\n"), std::string::npos)
        << console_.Captured();
}

INSTANTIATE_TEST_SUITE_P(Backends, SettingsTablesTest,
                         ::testing::Values(Backend::kSqlite, Backend::kOdbc), BackendName);

}  // namespace
}  // namespace zum::testing
