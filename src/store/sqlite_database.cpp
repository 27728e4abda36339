#include "store/sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <system_error>

#include "store/embedded_sql.h"
#include "store/sql_dialect.h"

namespace zum::store {
namespace {

// How long the connections that are not part of a store operation (creating the file)
// wait for another connection's lock.
constexpr int kBusyTimeoutMs = 1000;

// A locked database is retried after these waits, the last one repeated, each drawn from the
// operation's WaitBudget; once the budget is spent the statement fails with "database is
// locked". Short first waits let a write of the calibration sweep (a few milliseconds) pass
// without delaying the main thread for long.
constexpr uint32_t kBusyStepsMs[] = {1, 2, 5, 10, 20, 50};

int WaitWhileBusy(void* budget_pointer, int attempt) {
    auto& budget = *static_cast<WaitBudget*>(budget_pointer);
    constexpr size_t kSteps = sizeof kBusyStepsMs / sizeof kBusyStepsMs[0];
    const uint32_t step = kBusyStepsMs[std::min(static_cast<size_t>(attempt), kSteps - 1)];
    const uint32_t granted = budget.Take(step);
    if (granted == 0) return 0;
    sqlite3_sleep(static_cast<int>(granted));
    return 1;
}

std::string ErrorOf(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

class SqliteCursor : public Cursor {
  public:
    SqliteCursor(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    ~SqliteCursor() override { sqlite3_finalize(stmt_); }
    SqliteCursor(const SqliteCursor&) = delete;
    SqliteCursor& operator=(const SqliteCursor&) = delete;

    bool Fetch(bool& has_row) override {
        has_row = false;
        if (done_) return true;
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            has_row = true;
            return true;
        }
        done_ = true;
        if (rc == SQLITE_DONE) return true;
        error_ = ErrorOf(db_);
        return false;
    }

    int ColumnCount() const override { return sqlite3_column_count(stmt_); }

    std::string ColumnName(int column) const override {
        const char* name = sqlite3_column_name(stmt_, column);
        return name != nullptr ? name : "";
    }

    bool Value(int column, ColumnValue& value) override {
        switch (sqlite3_column_type(stmt_, column)) {
            case SQLITE_NULL:
                value = ColumnValue::Null();
                return true;
            case SQLITE_INTEGER:
                value = ColumnValue::Integer(sqlite3_column_int64(stmt_, column));
                return true;
            case SQLITE_FLOAT:
                value = ColumnValue::Real(sqlite3_column_double(stmt_, column));
                return true;
            default: {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
                const int bytes = sqlite3_column_bytes(stmt_, column);
                value = ColumnValue::Text(text != nullptr ? std::string(text, bytes) : "");
                return true;
            }
        }
    }

    std::string ErrorText() const override { return error_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    bool done_ = false;
    std::string error_;
};

class SqliteConnection : public Connection {
  public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override { sqlite3_close_v2(db_); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    std::unique_ptr<Cursor> Query(std::string_view statement) override {
        sqlite3_stmt* stmt = Prepare(statement);
        if (stmt == nullptr) return nullptr;
        return std::make_unique<SqliteCursor>(db_, stmt);
    }

    bool Execute(std::string_view statement, std::span<const StatementParam> params) override {
        sqlite3_stmt* stmt = Prepare(statement);
        if (stmt == nullptr) return false;
        bool ok = Bind(stmt, params);
        while (ok) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                error_ = ErrorOf(db_);
                ok = false;
            }
        }
        sqlite3_finalize(stmt);
        return ok;
    }

    bool BeginTransaction() override { return Run("BEGIN IMMEDIATE"); }
    bool Commit() override { return Run("COMMIT"); }
    bool Rollback() override { return Run("ROLLBACK"); }
    std::string ErrorText() const override { return error_; }

  private:
    sqlite3_stmt* Prepare(std::string_view statement) {
        const std::string text = RewriteForSqlite(statement);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) !=
            SQLITE_OK) {
            error_ = ErrorOf(db_);
            sqlite3_finalize(stmt);
            return nullptr;
        }
        if (stmt == nullptr) {
            error_ = "empty statement";
            return nullptr;
        }
        return stmt;
    }

    bool Bind(sqlite3_stmt* stmt, std::span<const StatementParam> params) {
        if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size())) {
            error_ = "the statement expects " + std::to_string(sqlite3_bind_parameter_count(stmt)) +
                     " parameters, not " + std::to_string(params.size());
            return false;
        }
        for (size_t i = 0; i < params.size(); ++i) {
            const StatementParam& p = params[i];
            const int index = static_cast<int>(i) + 1;
            int rc = SQLITE_OK;
            switch (p.shape) {
                case StatementParam::Shape::kNumeric:
                    if (p.is_unsigned &&
                        p.unsigned_value >
                            static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                        error_ = "numeric parameter " + std::to_string(p.unsigned_value) +
                                 " is out of range";
                        return false;
                    }
                    rc = sqlite3_bind_int64(
                        stmt, index,
                        p.is_unsigned ? static_cast<int64_t>(p.unsigned_value) : p.signed_value);
                    break;
                case StatementParam::Shape::kInteger:
                    rc = sqlite3_bind_int(stmt, index, static_cast<int>(p.signed_value));
                    break;
                case StatementParam::Shape::kSingle:
                    rc = sqlite3_bind_double(stmt, index, static_cast<double>(p.single_value));
                    break;
            }
            if (rc != SQLITE_OK) {
                error_ = ErrorOf(db_);
                return false;
            }
        }
        return true;
    }

    bool Run(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            error_ = ErrorOf(db_);
            return false;
        }
        return true;
    }

    sqlite3* db_;
    std::string error_;
};

// Opens a connection; `db` is null only when SQLite could not allocate one.
int OpenConnection(const std::string& name, int flags, sqlite3*& db) {
    db = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (db != nullptr) sqlite3_busy_timeout(db, kBusyTimeoutMs);
    return rc;
}

bool ExecScript(sqlite3* db, std::string_view script, std::string& error) {
    const std::string text(script);
    char* message = nullptr;
    if (sqlite3_exec(db, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = message != nullptr ? message : ErrorOf(db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

bool FillDatabase(sqlite3* db, DatabaseContents contents, std::string& error) {
    if (!ExecScript(db, "BEGIN", error)) return false;
    const bool ok =
        ExecScript(db, SqliteSchemaText(), error) &&
        (contents == DatabaseContents::kSchemaOnly || ExecScript(db, SeedText(), error)) &&
        ExecScript(db, "COMMIT", error);
    if (!ok) {
        std::string ignored;
        ExecScript(db, "ROLLBACK", ignored);
    }
    return ok;
}

}  // namespace

SqliteDatabase::SqliteDatabase(std::string path, Access access)
    : path_(std::move(path)), read_only_(access == Access::kReadOnly) {}

SqliteDatabase::~SqliteDatabase() {
    if (keeper_ != nullptr) sqlite3_close_v2(keeper_);
}

std::unique_ptr<SqliteDatabase> SqliteDatabase::OpenSeededMemory(std::string& error) {
    std::unique_ptr<SqliteDatabase> database(new SqliteDatabase(""));
    // A name of its own per object, so that two of them in one process never share rows.
    const std::string name = "file:zum7700-default-" +
                             std::to_string(reinterpret_cast<uintptr_t>(database.get())) +
                             "?mode=memory&cache=shared";
    database->path_ = name;
    database->is_uri_ = true;
    const int rc = OpenConnection(
        name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, database->keeper_);
    if (rc != SQLITE_OK) {
        error = ErrorOf(database->keeper_);
        return nullptr;
    }
    if (!FillDatabase(database->keeper_, DatabaseContents::kSchemaAndSeed, error)) return nullptr;
    return database;
}

ConnectStatus SqliteDatabase::Connect(std::unique_ptr<Connection>& connection, std::string& error,
                                      WaitBudget& budget) {
    connection.reset();
    sqlite3* db = nullptr;
    const int flags = (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      (is_uri_ ? SQLITE_OPEN_URI : 0);
    const int rc = OpenConnection(path_, flags, db);
    if (db != nullptr) sqlite3_busy_handler(db, WaitWhileBusy, &budget);
    if (db == nullptr) {
        error = "out of memory";
        return ConnectStatus::kCreateFailed;
    }
    if (rc != SQLITE_OK) {
        error = std::string(sqlite3_errmsg(db)) + ": " + path_;
        sqlite3_close_v2(db);
        return ConnectStatus::kError;
    }
    connection = std::make_unique<SqliteConnection>(db);
    return ConnectStatus::kOk;
}

bool CreateSqliteDatabaseFile(const std::string& path, DatabaseContents contents,
                              std::string& error) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) {
        error = "the file exists already";
        return false;
    }
    const std::string building = path + ".new";
    std::filesystem::remove(building, ec);
    sqlite3* db = nullptr;
    bool ok = OpenConnection(building, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db) == SQLITE_OK;
    if (!ok) error = ErrorOf(db);
    ok = ok && FillDatabase(db, contents, error);
    if (db != nullptr) sqlite3_close_v2(db);
    if (ok) {
        std::filesystem::rename(building, path, ec);
        if (ec) {
            error = ec.message();
            ok = false;
        }
    }
    if (!ok) {
        std::filesystem::remove(building, ec);
        std::filesystem::remove(building + "-journal", ec);
    }
    return ok;
}

}  // namespace zum::store
