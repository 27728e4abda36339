// Makes the settings database backend from the store's settings.
//
// The server core maps its [database] settings onto StoreConfig field by field (the names
// are the same) and hands the result to MakeDatabase once at start-up. The simulated
// receiver opens the default hardware description with OpenDefaultHardwareDatabase, so that
// it is built from the same numbers a new database file is seeded with.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "store/database.h"

namespace zum::store {

struct StoreConfig {
    std::string backend = "sqlite";         // "sqlite" (embedded file) or "odbc" (SQL Server)
    std::string path = "zum7700.db";        // sqlite: the database file
    std::string driver;                     // odbc: driver name or driver library path
    std::string data_source;                // odbc: server instance; never printed
    std::string user_id = "GjEPN3528Fgwf";  // odbc: login name
    std::string password;                   // odbc: login password; never printed
};

// The backend the settings name. For "sqlite" a missing file is created with the schema and
// the default hardware description first, and a line on the console says so (or why it
// could not be). An unknown backend is reported and the embedded file is used. Never null.
std::unique_ptr<Database> MakeDatabase(const StoreConfig& config, platform::Console& console);

// A private in-memory database holding the default hardware description; null (with
// `error`) when it cannot be built.
std::unique_ptr<Database> OpenDefaultHardwareDatabase(std::string& error);

}  // namespace zum::store
