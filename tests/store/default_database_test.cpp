// The embedded database: first-start creation with the default hardware description, its
// numbers, and a server without any database.
#include <gtest/gtest.h>

#include "store/database_factory.h"
#include "store_test_support.h"

namespace zum::testing {
namespace {

using store::CalTableId;

// What every correct load of the default hardware description holds.
void ExpectDefaultHardware(const store::SettingsStore& s) {
    EXPECT_EQ(s.DatabaseVersion(), 3);
    EXPECT_EQ(s.Params().LevelOffset, 110.0f);
    EXPECT_STREQ(s.Params().ModelName, "ZUM7700");
    EXPECT_EQ(s.Params().GeneratorComPort, 2);
    EXPECT_EQ(s.Params().ClientByte(10), 1);
    EXPECT_EQ(s.Params().ClientReal29, 5000.0);
    EXPECT_EQ(s.FreqPlan().count, 55);
    EXPECT_EQ(s.FilterDacs().count, 28);
    EXPECT_EQ(s.TrackingCal().size(), 9u);
    EXPECT_EQ(s.PreselBands().size(), 11u);
    ASSERT_EQ(s.SamplingRanges().size(), 2u);
    EXPECT_EQ(s.SamplingRanges()[1].SampFreqVal, 110592000);

    // Each correction table: its level at every bin of a band's slice, zero past it.
    const struct {
        CalTableId table;
        float level_db;
    } tables[] = {{CalTableId::k0dB, 0.0f},
                  {CalTableId::k10dB, 10.0f},
                  {CalTableId::k20dB, 20.0f},
                  {CalTableId::k30dB, 30.0f},
                  {CalTableId::kPre, -10.0f}};
    for (const auto& t : tables) {
        const store::CalTable& cal = s.CalTableOf(t.table);
        for (int band = 0; band < store::kCalBandCount; ++band) {
            const int bins = band == 0 ? 3009 : band <= 6 ? 1669 : 211;
            for (int i = 0; i < store::kCalPointsPerBand; ++i) {
                ASSERT_EQ(cal.Row(band)[i], i < bins ? t.level_db : 0.0f)
                    << store::CalTableName(t.table) << " band " << band << " bin " << i;
            }
        }
    }
}

TEST(DefaultDatabaseTest, FirstStartCreatesTheDatabaseAndLoadsIt) {
    TempDir dir;
    const std::string path = dir.File("zum7700.db");
    platform::Console console(platform::Console::Mode::kCapture);
    store::StoreConfig config;
    config.path = path;

    auto database = store::MakeDatabase(config, console);
    EXPECT_EQ(console.Captured(),
              "Settings database " + path + " created with the default hardware description\n");
    store::SettingsStore s(*database, console);
    s.ReadDatabaseVersion();
    s.LoadAllSettings();
    ExpectDefaultHardware(s);
    EXPECT_EQ(console.Count("Error"), 0u) << console.Captured();
    EXPECT_EQ(console.Count("Count:"), 3u);

    // A second start finds the file and leaves it alone.
    ASSERT_TRUE(RawSql(path, "UPDATE tblGeneralParam SET ParamValue = 1 WHERE IdSw = 5;"));
    console.ClearCaptured();
    auto again = store::MakeDatabase(config, console);
    EXPECT_EQ(console.Captured(), "");
    store::SettingsStore second(*again, console);
    second.LoadGeneralParams();
    EXPECT_STREQ(second.Params().ModelName, "M4260");
}

TEST(DefaultDatabaseTest, SimulatorCopyHoldsTheSameDescription) {
    std::string error;
    auto first = store::OpenDefaultHardwareDatabase(error);
    auto second = store::OpenDefaultHardwareDatabase(error);
    ASSERT_TRUE(first && second) << error;
    platform::Console console(platform::Console::Mode::kCapture);
    store::SettingsStore s(*first, console);
    s.ReadDatabaseVersion();
    s.LoadAllSettings();
    ExpectDefaultHardware(s);

    // Each copy is private.
    store::SettingsStore other(*second, console);
    other.ClearTable(store::Table::kPreselBands);
    s.LoadPreselBands();
    EXPECT_EQ(s.PreselBands().size(), 11u);
}

TEST(DefaultDatabaseTest, FrequencyPlanIsAConsistentConversionPlan) {
    std::string error;
    auto database = store::OpenDefaultHardwareDatabase(error);
    ASSERT_TRUE(database) << error;
    platform::Console console(platform::Console::Mode::kCapture);
    store::SettingsStore s(*database, console);
    s.LoadFreqPlanTable();
    const auto& plan = s.FreqPlan();
    for (int i = 0; i < plan.count; ++i) {
        const store::FreqPlanRecord& r = plan.rows[i];
        SCOPED_TRACE(r.FreqIn);
        EXPECT_EQ(r.FreqIn, 30000000u + 5000000u * i);  // the VHF sweep grid, ascending
        EXPECT_EQ(r.FreqOL1, r.FreqIn + r.FreqIF1);
        EXPECT_EQ(r.FreqIF2, r.FreqIF1 - r.FreqOL2);
        // LO1 = N x 1 MHz with N = 16 B + A (prescaler 16/17, 10 MHz / R = 10).
        EXPECT_EQ(r.ADF4106_P, 1);
        EXPECT_EQ(r.ADF4106_R, 10);
        EXPECT_EQ(16u * r.ADF4106_B + r.ADF4106_A, r.FreqOL1 / 1000000);
        EXPECT_EQ(r.FreqOL1 % 1000000, 0u);
        EXPECT_LE(r.ADF4106_A, r.ADF4106_B);
        EXPECT_EQ(r.SWAP_IQ, 1);
        // The NCO works at FreqIF2, which the sampling ranges cover.
        EXPECT_LT(r.FreqIF2, 32000000u);
    }
    EXPECT_EQ(plan.rows[plan.count - 1].FreqIn, 300000000u);
}

TEST(DefaultDatabaseTest, WithoutAnyDatabaseTheStoreRunsOnDefaults) {
    TempDir dir;
    const std::string path = dir.File("missing-directory/zum7700.db");
    platform::Console console(platform::Console::Mode::kCapture);
    store::StoreConfig config;
    config.path = path;

    auto database = store::MakeDatabase(config, console);
    EXPECT_EQ(console.Captured().rfind("Settings database " + path + " could not be created: ", 0),
              0u)
        << console.Captured();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));

    store::SettingsStore s(*database, console);
    s.ReadDatabaseVersion();
    const store::StoreOutcome loaded = s.LoadAllSettings();
    EXPECT_FALSE(loaded.ok);
    EXPECT_TRUE(s.RunningOnDefaults());
    EXPECT_EQ(loaded.reason.rfind("tblGeneralParam: unable to open database file", 0), 0u)
        << loaded.reason;
    EXPECT_EQ(s.Params().ClientInt2, 30);
    EXPECT_EQ(s.Params().ClientReal11, 30000000.0);
    EXPECT_EQ(s.FreqPlan().count, 0);
    EXPECT_TRUE(s.TrackingCal().empty());
    EXPECT_TRUE(s.PreselBands().empty());
    EXPECT_EQ(s.CalTableOf(CalTableId::k10dB).Row(7)[0], 0.0f);
    EXPECT_TRUE(console.Captured().find("Configuring b ERR\nError:\n") != std::string::npos);
    EXPECT_TRUE(console.Captured().find("Error DB General PARAM!\n") != std::string::npos);
    // The load stops at its first failure and says plainly what the server runs on.
    EXPECT_NE(console.Captured().find("Settings not loaded (tblGeneralParam: "), std::string::npos);
    EXPECT_NE(console.Captured().find("): running on the built-in defaults\n"), std::string::npos);
    EXPECT_EQ(console.Captured().find("Error:unable"), std::string::npos) << console.Captured();
    // Nothing was created by the attempts.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DefaultDatabaseTest, UnknownBackendFallsBackToTheEmbeddedFile) {
    TempDir dir;
    platform::Console console(platform::Console::Mode::kCapture);
    store::StoreConfig config;
    config.backend = "oracle";
    config.path = dir.File("zum7700.db");
    auto database = store::MakeDatabase(config, console);
    EXPECT_EQ(console.Captured().rfind("Settings database: unknown backend oracle; the embedded "
                                       "database " +
                                           config.path + " is used\n",
                                       0),
              0u);
    EXPECT_TRUE(std::filesystem::exists(config.path));
}

// A database whose client objects cannot be created at all.
class UncreatableDatabase : public store::Database {
  public:
    store::ConnectStatus Connect(std::unique_ptr<store::Connection>& connection, std::string& error,
                                 store::WaitBudget&) override {
        connection.reset();
        error = "no objects";
        return store::ConnectStatus::kCreateFailed;
    }
};

TEST(DefaultDatabaseTest, RowSetThatCannotBeCreatedCountsZero) {
    UncreatableDatabase database;
    platform::Console console(platform::Console::Mode::kCapture);
    store::SettingsStore s(database, console);
    EXPECT_EQ(s.CountRows(store::Table::kPreselBands), 0);
    EXPECT_EQ(console.Captured(), "Failed creating record set instance\n");
    console.ClearCaptured();
    s.InsertTrackCalPoint(1, 2.0f, 3);
    EXPECT_EQ(console.Captured(), "InsertTrackCalPoint Error:\nno objects\n");
}

}  // namespace
}  // namespace zum::testing
