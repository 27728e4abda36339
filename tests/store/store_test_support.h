// Shared pieces of the store tests: a temporary database file, raw SQL on it, and the two
// backends the suite runs against (the SQLite backend, and the ODBC backend on the SQLite
// ODBC driver with a DSN-less connection string).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_directory.h"
#include "platform/console.h"
#include "store/odbc_database.h"
#include "store/settings_store.h"
#include "store/sqlite_database.h"

namespace zum::testing {

// Debian's SQLite ODBC driver (package libsqliteodbc).
inline constexpr const char* kSqliteOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

enum class Backend { kSqlite, kOdbc };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::kSqlite ? "Sqlite" : "Odbc";
}

// A directory of its own per test, removed afterwards.
class TempDir {
  public:
    TempDir() { path_ = testing::MakeTempDirectory("zum-store-"); }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Runs SQL on a database file directly, beside the backend under test.
inline ::testing::AssertionResult RawSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return ::testing::AssertionFailure() << "cannot open " << path;
    }
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) return ::testing::AssertionFailure() << why << " in: " << sql;
    return ::testing::AssertionSuccess();
}

// The rows of a query as text, one string per row with "|" between columns.
inline std::vector<std::string> RawRows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                    if (i > 0) row += "|";
                    const auto* text = sqlite3_column_text(stmt, i);
                    row += text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return rows;
}

inline std::unique_ptr<store::Database> MakeBackend(Backend backend, const std::string& path) {
    if (backend == Backend::kSqlite) return std::make_unique<store::SqliteDatabase>(path);
    // The SQLite driver's own busy time-out (its "Timeout", 100 s unless set) also covers
    // the connect, before the server's budget can reach it: set, as an installation would,
    // to the budget of one operation.
    return std::make_unique<store::OdbcDatabase>(
        std::string("Driver=") + kSqliteOdbcDriver + ";Database=" + path +
            ";Timeout=" + std::to_string(store::kOperationWaitBudgetMs),
        std::vector<std::string>{});
}

// A store on an empty database (schema only) reached through the backend under test.
class StoreSuite : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::kOdbc) {
            ASSERT_TRUE(std::filesystem::exists(kSqliteOdbcDriver))
                << "the SQLite ODBC driver is missing: apt-get install libsqliteodbc";
        }
        path_ = dir_.File("settings.db");
        std::string error;
        ASSERT_TRUE(
            store::CreateSqliteDatabaseFile(path_, store::DatabaseContents::kSchemaOnly, error))
            << error;
        database_ = MakeBackend(GetParam(), path_);
        store_ = std::make_unique<store::SettingsStore>(*database_, console_);
    }

    ::testing::AssertionResult Sql(const std::string& sql) { return RawSql(path_, sql); }
    std::vector<std::string> Rows(const std::string& sql) { return RawRows(path_, sql); }

    TempDir dir_;
    std::string path_;
    platform::Console console_{platform::Console::Mode::kCapture};
    std::unique_ptr<store::Database> database_;
    std::unique_ptr<store::SettingsStore> store_;
};

// True when another thread finds the mutex locked (asking from the owning thread would not
// be allowed).
inline bool HeldElsewhere(std::mutex& mutex) {
    bool locked = false;
    std::thread probe([&] {
        locked = mutex.try_lock();
        if (locked) mutex.unlock();
    });
    probe.join();
    return !locked;
}

// Wraps the database and notes, for every connection, whether EngineMutex was held. The
// counts may be read from another thread while connections are being made.
class MutexProbeDatabase : public store::Database {
  public:
    MutexProbeDatabase(store::Database& inner, std::mutex& mutex) : inner_(inner), mutex_(mutex) {}
    store::ConnectStatus Connect(std::unique_ptr<store::Connection>& connection, std::string& error,
                                 store::WaitBudget& budget) override {
        (HeldElsewhere(mutex_) ? held : free) += 1;
        return inner_.Connect(connection, error, budget);
    }
    std::atomic<int> held = 0;
    std::atomic<int> free = 0;

  private:
    store::Database& inner_;
    std::mutex& mutex_;
};

}  // namespace zum::testing
