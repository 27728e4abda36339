// The schema and seed of the settings database, built into the binary from data/*.sql.
//
// The SQLite backend creates a missing database file from these texts; the default
// hardware description (default_hardware.h) loads the seed into a private database.
#pragma once

#include <string_view>

namespace zum::store {

// data/schema_sqlite.sql: every table of the settings database, SQLite form.
std::string_view SqliteSchemaText();
// data/seed.sql: the default hardware description (portable SQL).
std::string_view SeedText();

}  // namespace zum::store
