// The one statement form of the settings database's own dialect that SQLite lacks.
//
// The store's statements are written for SQL Server, which accepts "DELETE <table> WHERE
// ..." without FROM; SQLite needs "DELETE FROM <table> WHERE ...". Every other statement
// runs on both as it stands. Used by the SQLite backend, and by the ODBC backend when the
// driver behind it reports an SQLite database.
#pragma once

#include <string>
#include <string_view>

namespace zum::store {

// The statement with "FROM " inserted after a leading DELETE that lacks it; any other
// statement unchanged.
std::string RewriteForSqlite(std::string_view statement);

}  // namespace zum::store
