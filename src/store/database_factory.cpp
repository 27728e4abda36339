#include "store/database_factory.h"

#include <filesystem>
#include <system_error>

#include "store/odbc_database.h"
#include "store/sqlite_database.h"

namespace zum::store {
namespace {

std::unique_ptr<Database> MakeSqlite(const std::string& path, platform::Console& console) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::string error;
        if (CreateSqliteDatabaseFile(path, DatabaseContents::kSchemaAndSeed, error)) {
            console.Printf("Settings database %s created with the default hardware description\n",
                           path.c_str());
        } else {
            console.Printf("Settings database %s could not be created: %s\n", path.c_str(),
                           error.c_str());
        }
    }
    return std::make_unique<SqliteDatabase>(path);
}

}  // namespace

std::unique_ptr<Database> MakeDatabase(const StoreConfig& config, platform::Console& console) {
    if (config.backend == "odbc") {
        const SqlServerLogin login{config.driver, config.data_source, config.user_id,
                                   config.password};
        return std::make_unique<OdbcDatabase>(
            BuildSqlServerConnectionString(login),
            std::vector<std::string>{config.password, config.data_source});
    }
    if (config.backend != "sqlite") {
        console.Printf("Settings database: unknown backend %s; the embedded database %s is used\n",
                       config.backend.c_str(), config.path.c_str());
    }
    return MakeSqlite(config.path, console);
}

std::unique_ptr<Database> OpenDefaultHardwareDatabase(std::string& error) {
    return SqliteDatabase::OpenSeededMemory(error);
}

}  // namespace zum::store
