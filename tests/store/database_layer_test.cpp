// The database layer's pure parts: value coercions, the SQLite dialect form, parameter
// conversions, band numbers, table choice, the ODBC connection string and its secrets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "store/cal_bands.h"
#include "store/column_value.h"
#include "store/general_params.h"
#include "store/odbc_database.h"
#include "store/sql_dialect.h"
#include "store/table_names.h"
#include "store_test_support.h"

namespace zum::store {
namespace {

TEST(ColumnValueTest, CoercionsConvertOrRefuse) {
    using V = ColumnValue;
    struct Case {
        V value;
        bool u64_ok;
        uint64_t u64;
        bool i32_ok;
        int32_t i32;
        bool u16_ok;
        uint16_t u16;
    };
    const Case cases[] = {
        {V::Integer(30000000), true, 30000000, true, 30000000, false, 0},
        {V::Integer(-1), false, 0, true, -1, false, 0},
        {V::Integer(65535), true, 65535, true, 65535, true, 65535},
        {V::Real(2.5), true, 2, true, 2, true, 2},  // ties to even
        {V::Real(3.5), true, 4, true, 4, true, 4},
        {V::Real(-2.5), false, 0, true, -2, false, 0},
        {V::Text(" 42 "), true, 42, true, 42, true, 42},
        {V::Text("18446744073709551615"), true, std::numeric_limits<uint64_t>::max(), false, 0,
         false, 0},
        {V::Text("1e3"), true, 1000, true, 1000, true, 1000},
        {V::Text("abc"), false, 0, false, 0, false, 0},
        {V::Text(""), false, 0, false, 0, false, 0},
        {V::Null(), false, 0, false, 0, false, 0},
        {V::Real(std::nan("")), false, 0, false, 0, false, 0},
    };
    for (const Case& c : cases) {
        uint64_t u64 = 7;
        int32_t i32 = 7;
        uint16_t u16 = 7;
        std::string error;
        EXPECT_EQ(CoerceToU64(c.value, u64, error), c.u64_ok) << c.value.text << c.value.integer;
        EXPECT_EQ(u64, c.u64_ok ? c.u64 : 7u);
        EXPECT_EQ(CoerceToI32(c.value, i32, error), c.i32_ok) << c.value.text << c.value.integer;
        EXPECT_EQ(i32, c.i32_ok ? c.i32 : 7);
        EXPECT_EQ(CoerceToU16(c.value, u16, error), c.u16_ok) << c.value.text << c.value.integer;
        EXPECT_EQ(u16, c.u16_ok ? c.u16 : 7);
    }
}

TEST(ColumnValueTest, FloatTextAndByteCoercions) {
    std::string error;
    float f = 0;
    EXPECT_TRUE(CoerceToF32(ColumnValue::Text("89.5"), f, error));
    EXPECT_EQ(f, 89.5f);
    EXPECT_FALSE(CoerceToF32(ColumnValue::Real(1e300), f, error));
    EXPECT_EQ(error, "overflow: 1e+300 does not fit a single");
    uint8_t b = 0;
    EXPECT_FALSE(CoerceToU8(ColumnValue::Integer(256), b, error));
    EXPECT_TRUE(CoerceToU8(ColumnValue::Integer(255), b, error));
    EXPECT_EQ(b, 255);
    std::string text;
    EXPECT_TRUE(CoerceToText(ColumnValue::Integer(12), text, error));
    EXPECT_EQ(text, "12");
    EXPECT_FALSE(CoerceToText(ColumnValue::Null(), text, error));
}

TEST(SqlDialectTest, OnlyDeleteWithoutFromIsRewritten) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"DELETE tblCal_0dB WHERE (CalFftSlice>=? AND CalFftSlice<?)",
         "DELETE FROM tblCal_0dB WHERE (CalFftSlice>=? AND CalFftSlice<?)"},
        {"  delete tblCal_Pre WHERE x", "  delete FROM tblCal_Pre WHERE x"},
        {"DELETE FROM tblTrackingCalibration", "DELETE FROM tblTrackingCalibration"},
        {"delete from t", "delete from t"},
        {"SELECT * FROM TabFreqUFE", "SELECT * FROM TabFreqUFE"},
        {"UPDATE tblCal_0dB SET CalFreq=? WHERE ID=?",
         "UPDATE tblCal_0dB SET CalFreq=? WHERE ID=?"},
        {"DELETED", "DELETED"},
        {"DELETE", "DELETE"},
    };
    for (const auto& c : cases) EXPECT_EQ(RewriteForSqlite(c.in), c.out) << c.in;
}

TEST(GeneralParamsTest, TruncationFollowsTheInstrumentConversion) {
    EXPECT_EQ(TruncateToInt32(1.9f), 1);
    EXPECT_EQ(TruncateToInt32(-1.5f), -1);
    EXPECT_EQ(TruncateToInt32(3.0e9f), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(TruncateToInt32(std::nanf("")), std::numeric_limits<int32_t>::min());
    GeneralParams p;
    EXPECT_FALSE(p.Store(0, 1.0f));
    EXPECT_FALSE(p.Store(34, 1.0f));
    EXPECT_TRUE(p.Store(28, -1.0f));
    EXPECT_EQ(p.ClientWord(28), 65535);
}

TEST(CalBandsTest, BandIndexAndFirstPointOfEachBand) {
    const struct {
        uint64_t freq_hz;
        int32_t band;
    } cases[] = {{0, 0},          {149999, 0},     {150000, 1},      {4999999, 1},
                 {5000000, 2},    {12000000, 3},   {29999999, 6},    {30000000, 7},
                 {294999999, 59}, {295000000, 60}, {1000000000, 60}, {~0ULL, 60}};
    for (const auto& c : cases) EXPECT_EQ(BandIndex(c.freq_hz), c.band) << c.freq_hz;

    const std::pair<int, uint64_t> starts[] = {
        {0, 9000},     {2, 4998000},   {6, 24999000},   {7, 30000000},   {8, 34992000},
        {9, 39984000}, {10, 45000000}, {59, 289992000}, {60, 294984000}, {61, 300000000}};
    for (const auto& [k, hz] : starts) EXPECT_EQ(CalBandStartFreq[k], hz) << k;
}

TEST(TableNamesTest, AttenuationAndSelectorChooseTheTable) {
    EXPECT_STREQ(CalTableName(CalTableForAttenuation(-10)), "tblCal_Pre");
    EXPECT_STREQ(CalTableName(CalTableForAttenuation(0)), "tblCal_0dB");
    EXPECT_STREQ(CalTableName(CalTableForAttenuation(15)), "tblCal_0dB");
    EXPECT_STREQ(CalTableName(CalTableForAttenuation(30)), "tblCal_30dB");
    const char* by_selector[] = {"tblCal_0dB",  "tblCal_10dB", "tblCal_20dB",
                                 "tblCal_30dB", "tblCal_Pre",  "tblCal_0dB"};
    for (uint8_t s = 0; s < 6; ++s)
        EXPECT_STREQ(CalTableName(CalTableForSelector(s)), by_selector[s]);
    EXPECT_STREQ(CalTableName(CalTableForSelector(255)), "tblCal_0dB");
}

TEST(OdbcDatabaseTest, ConnectionStringCarriesTheLoginFieldsQuoted) {
    EXPECT_EQ(BuildSqlServerConnectionString({"ODBC Driver 18 for SQL Server", "PC1\\SQLEXPRESS",
                                              "GjEPN3528Fgwf", "pa;ss}word"}),
              "Driver={ODBC Driver 18 for SQL Server};Server=tcp:PC1\\SQLEXPRESS;"
              "UID=GjEPN3528Fgwf;PWD={pa;ss}}word};Database=Db_ZUM7700HwSettings");
    EXPECT_EQ(BuildSqlServerConnectionString({"drv", "", "u", ""}),
              "Driver={drv};Server=tcp:localhost\\SQLEXPRESS;UID=u;PWD={};"
              "Database=Db_ZUM7700HwSettings");
}

TEST(OdbcDatabaseTest, SecretsNeverReachAnErrorText) {
    EXPECT_EQ(RedactSecrets("login s3cret at host9 with s3cret", {"s3cret", "", "host9"}),
              "login *** at *** with ***");

    // The driver manager names the driver library it cannot load; here that name holds the
    // "password", so the message must come back scrubbed.
    OdbcDatabase database("Driver=/nonexistent/s3cret-driver.so;PWD={s3cret};Server=hidden-host",
                          {"s3cret", "hidden-host"});
    std::unique_ptr<Connection> connection;
    std::string error;
    WaitBudget budget;
    EXPECT_EQ(database.Connect(connection, error, budget), ConnectStatus::kError);
    EXPECT_EQ(connection, nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    EXPECT_EQ(error.find("hidden-host"), std::string::npos) << error;
}

}  // namespace
}  // namespace zum::store
