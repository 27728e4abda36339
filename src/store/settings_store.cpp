// The store's frame: connections, messages, the row count, the version and the whole load.
// The loaders of the settings tables are in settings_loaders.cpp, the calibration tables'
// operations in calibration_tables.cpp.
#include "store/settings_store.h"

#include <exception>
#include <utility>

#include "store/row_set.h"

namespace zum::store {

SettingsStore::SettingsStore(Database& database, platform::Console& console,
                             uint32_t operation_wait_ms)
    : database_(database), console_(console), operation_wait_ms_(operation_wait_ms) {}

void SettingsStore::PrintDbError(DbMessage message, const std::string& error_text) {
    const char* text = error_text.c_str();
    switch (message) {
        case DbMessage::kError:
            console_.Printf("Error:%s\n", text);
            break;
        case DbMessage::kGeneralParam:
            console_.Printf("Error DB General PARAM!\n");
            break;
        case DbMessage::kDatabaseVersion:
            console_.Printf("Configuring b ERR\n");
            console_.Printf("Error:\n%s\n", text);
            break;
        case DbMessage::kInsertTrackPoint:
            console_.Printf("InsertTrackCalPoint Error:\n%s\n", text);
            break;
        case DbMessage::kPreselPoint:
            console_.Printf("PreselDACCalPoint Error:\n%s\n", text);
            break;
        case DbMessage::kResetSection:
            console_.Printf("ResetCalTableSection Error:\n%s\n", text);
            break;
    }
}

bool SettingsStore::Connect(std::unique_ptr<Connection>& connection, DbMessage message,
                            WaitBudget& budget, std::string& error, bool* create_failed) {
    switch (database_.Connect(connection, error, budget)) {
        case ConnectStatus::kCreateFailed:
            console_.Printf("Failed creating record set instance\n");
            if (create_failed != nullptr) *create_failed = true;
            return false;
        case ConnectStatus::kError:
            PrintDbError(message, error);
            return false;
        case ConnectStatus::kOk:
            break;
    }
    return true;
}

std::unique_ptr<RowSet> SettingsStore::OpenRowSet(std::string_view statement, DbMessage message,
                                                  std::unique_ptr<Connection>& connection,
                                                  WaitBudget& budget, std::string& error,
                                                  bool* create_failed) {
    if (!Connect(connection, message, budget, error, create_failed)) return nullptr;
    std::unique_ptr<RowSet> rows = RowSet::Open(*connection, statement, error);
    if (!rows) PrintDbError(message, error);
    return rows;
}

StoreOutcome SettingsStore::ExecuteOnce(std::string_view statement,
                                        std::span<const StatementParam> params, DbMessage message,
                                        WaitBudget& budget) {
    std::unique_ptr<Connection> connection;
    std::string error;
    // A connection that cannot be created is the operation's database error too.
    if (database_.Connect(connection, error, budget) != ConnectStatus::kOk) {
        PrintDbError(message, error);
        return StoreOutcome::Failed(error);
    }
    if (!connection->Execute(statement, params)) {
        PrintDbError(message, connection->ErrorText());
        return StoreOutcome::Failed(connection->ErrorText());
    }
    return {};
}

int32_t SettingsStore::CountRows(Table table) {
    WaitBudget budget(operation_wait_ms_);
    std::string error;
    return CountRows(table, budget, error);
}

int32_t SettingsStore::CountRows(Table table, WaitBudget& budget, std::string& error) {
    const std::string statement = std::string("SELECT COUNT(*) AS cnt FROM ") + TableName(table);
    std::unique_ptr<Connection> connection;
    bool create_failed = false;
    std::unique_ptr<RowSet> rows =
        OpenRowSet(statement, DbMessage::kError, connection, budget, error, &create_failed);
    if (create_failed) return 0;
    int32_t result = -1;
    if (!rows) return result;
    const auto failed = [&] {
        error = rows->ErrorText();
        PrintDbError(DbMessage::kError, error);
        return result;
    };
    if (!rows->MoveFirst()) return failed();
    while (!rows->Eof()) {
        int32_t count = 0;
        if (!rows->Read("cnt", count)) return failed();
        result = count;
        console_.Printf("Count:%d\n", count);
        if (!rows->MoveNext()) return failed();
    }
    return result;
}

void SettingsStore::ReadDatabaseVersion() {
    WaitBudget budget(operation_wait_ms_);
    std::unique_ptr<Connection> connection;
    std::string error;
    if (database_.Connect(connection, error, budget) != ConnectStatus::kOk) {
        PrintDbError(DbMessage::kDatabaseVersion, error);
        return;
    }
    std::unique_ptr<RowSet> rows = RowSet::Open(
        *connection, "SELECT * FROM tblGeneralParam WHERE ParamName='DataBaseVersion'", error);
    if (!rows) {
        PrintDbError(DbMessage::kDatabaseVersion, error);
        return;
    }
    // The first row is read without a test for the end: a missing row is an error.
    float version = 0.0f;
    if (!rows->Read("ParamValue", version)) {
        PrintDbError(DbMessage::kDatabaseVersion, rows->ErrorText());
        return;
    }
    database_version_ = TruncateToInt32(version);
}

// The reads stop at the first table that fails: nothing of this load will be installed, so
// reading on would only print a failure per band (and wait once more on a locked database).
bool SettingsStore::ReadAllSettings(SettingsTables& fresh, std::string& failure) {
    WaitBudget budget(operation_wait_ms_);
    if (!ReadGeneralParams(fresh.params, budget, failure) ||
        !ReadFilterTable(fresh.filter_dacs, budget, failure) ||
        !ReadFreqPlanTable(fresh.freq_plan, budget, failure) ||
        !ReadTrackingCalibration(fresh.tracking_cal, budget, failure) ||
        !ReadPreselBands(fresh.presel_bands, budget, failure) ||
        !ReadSamplingFreqRanges(fresh.sampling_ranges, budget, failure))
        return false;
    for (CalTableId table : {CalTableId::k0dB, CalTableId::k10dB, CalTableId::k20dB,
                             CalTableId::k30dB, CalTableId::kPre}) {
        if (!ReadCalTable(table, fresh.cal_tables[table], budget, failure)) return false;
    }
    return true;
}

StoreOutcome SettingsStore::LoadAllSettings(std::mutex* engine_mutex) {
    bool read = false;
    std::string failure;
    try {
        // The fresh tables start from the ones in force where a load keeps what an empty
        // table does not replace (the 100-slot tables, the parameters without a default).
        auto fresh = std::make_unique<SettingsTables>();
        fresh->params = tables_.params;
        fresh->freq_plan = tables_.freq_plan;
        fresh->filter_dacs = tables_.filter_dacs;
        read = ReadAllSettings(*fresh, failure);
        if (read) {
            std::unique_lock<std::mutex> engine_lock;
            if (engine_mutex != nullptr) engine_lock = std::unique_lock(*engine_mutex);
            std::swap(tables_, *fresh);
            running_on_defaults_ = false;
        }
    } catch (const std::exception& e) {
        // No memory for the fresh tables: nothing was installed.
        console_.Printf("Int TAB error Error:\n%s\n", e.what());
        failure = std::string("no memory for the tables: ") + e.what();
        read = false;
    }
    if (read) return {};
    console_.Printf("Settings not loaded (%s): %s\n", failure.c_str(),
                    running_on_defaults_ ? "running on the built-in defaults"
                                         : "the previous settings stay in force");
    return StoreOutcome::Failed(failure);
}

}  // namespace zum::store
