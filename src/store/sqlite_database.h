// The embedded settings database: an SQLite file, the default backend.
//
// Each Connect opens its own connection to the file and never creates it: a missing file is
// a database error of every operation, so that a server without its database runs on the
// defaults instead of on an empty file. CreateSqliteDatabaseFile makes a new file from the
// built-in schema and seed (the first start, through MakeDatabase). Statements run as they
// stand except for the DELETE form SQLite lacks (sql_dialect.h). Connections of one
// SqliteDatabase may be used from different threads, each by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "store/database.h"

struct sqlite3;

namespace zum::store {

class SqliteDatabase : public Database {
  public:
    // kReadOnly opens every connection read-only: every write fails with "attempt to write
    // a readonly database", as on a file the server may not write.
    enum class Access { kReadWrite, kReadOnly };

    // The database in the file at `path`.
    explicit SqliteDatabase(std::string path, Access access = Access::kReadWrite);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    // A private in-memory database holding the schema and the seed, alive as long as the
    // object. Null (with `error`) when it cannot be built.
    static std::unique_ptr<SqliteDatabase> OpenSeededMemory(std::string& error);

    ConnectStatus Connect(std::unique_ptr<Connection>& connection, std::string& error,
                          WaitBudget& budget) override;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    bool read_only_ = false;
    bool is_uri_ = false;
    sqlite3* keeper_ = nullptr;  // keeps an in-memory database alive between connections
};

enum class DatabaseContents { kSchemaOnly, kSchemaAndSeed };

// Creates a new database file at `path` with the schema and, when asked, the seed. The file
// appears complete or not at all (it is built beside the target and renamed). False with
// `error` when the file exists already or cannot be created.
bool CreateSqliteDatabaseFile(const std::string& path, DatabaseContents contents,
                              std::string& error);

}  // namespace zum::store
