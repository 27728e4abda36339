// The store's frame: connections, messages, the row count, the version and the whole load.
// The loaders of the settings tables are in settings_loaders.cpp, the calibration tables'
// operations in calibration_tables.cpp.
#include "store/settings_store.h"

#include <exception>

#include "store/row_set.h"

namespace zum::store {

SettingsStore::SettingsStore(Database& database, platform::Console& console)
    : database_(database), console_(console) {}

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

std::unique_ptr<RowSet> SettingsStore::OpenRowSet(std::string_view statement, DbMessage message,
                                                  std::unique_ptr<Connection>& connection,
                                                  bool* create_failed) {
    std::string error;
    switch (database_.Connect(connection, error)) {
        case ConnectStatus::kCreateFailed:
            console_.Printf("Failed creating record set instance\n");
            if (create_failed != nullptr) *create_failed = true;
            return nullptr;
        case ConnectStatus::kError:
            PrintDbError(message, error);
            return nullptr;
        case ConnectStatus::kOk:
            break;
    }
    std::unique_ptr<RowSet> rows = RowSet::Open(*connection, statement, error);
    if (!rows) PrintDbError(message, error);
    return rows;
}

bool SettingsStore::ExecuteOnce(std::string_view statement, std::span<const StatementParam> params,
                                DbMessage message) {
    std::unique_ptr<Connection> connection;
    std::string error;
    // A connection that cannot be created is the operation's database error too.
    if (database_.Connect(connection, error) != ConnectStatus::kOk) {
        PrintDbError(message, error);
        return false;
    }
    if (!connection->Execute(statement, params)) {
        PrintDbError(message, connection->ErrorText());
        return false;
    }
    return true;
}

int32_t SettingsStore::CountRows(Table table) {
    const std::string statement = std::string("SELECT COUNT(*) AS cnt FROM ") + TableName(table);
    std::unique_ptr<Connection> connection;
    bool create_failed = false;
    std::unique_ptr<RowSet> rows =
        OpenRowSet(statement, DbMessage::kError, connection, &create_failed);
    if (create_failed) return 0;
    int32_t result = -1;
    if (!rows) return result;
    if (!rows->MoveFirst()) {
        PrintDbError(DbMessage::kError, rows->ErrorText());
        return result;
    }
    while (!rows->Eof()) {
        int32_t count = 0;
        if (!rows->Read("cnt", count)) {
            PrintDbError(DbMessage::kError, rows->ErrorText());
            return result;
        }
        result = count;
        console_.Printf("Count:%d\n", count);
        if (!rows->MoveNext()) {
            PrintDbError(DbMessage::kError, rows->ErrorText());
            return result;
        }
    }
    return result;
}

void SettingsStore::ReadDatabaseVersion() {
    std::unique_ptr<Connection> connection;
    std::string error;
    if (database_.Connect(connection, error) != ConnectStatus::kOk) {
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

void SettingsStore::LoadAllSettings() {
    // Each load catches its own database errors; what escapes one here (no memory for a
    // table) ends the sequence.
    try {
        LoadGeneralParams();
        LoadFilterTable();
        LoadFreqPlanTable();
        LoadTrackingCalibration();
        LoadPreselBands();
        LoadSamplingFreqRanges();
        for (CalTableId table : {CalTableId::k0dB, CalTableId::k10dB, CalTableId::k20dB,
                                 CalTableId::k30dB, CalTableId::kPre}) {
            LoadCalTable(table);
        }
    } catch (const std::exception& e) {
        console_.Printf("Int TAB error Error:\n%s\n", e.what());
    }
}

}  // namespace zum::store
