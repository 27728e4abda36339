// The settings database on SQL Server, reached over ODBC (unixODBC here, the system's
// driver manager on Windows).
//
// The connection string is built from the login settings (BuildSqlServerConnectionString)
// or, for tests, given whole. Parameters are bound in the three shapes of the store:
// frequencies, band numbers and row IDs as exact numeric (19, 0), 32-bit integers, singles.
// Floating-point columns are read as doubles, every other column as text that the store's
// coercions convert (column_value.h), so both backends convert alike. The password and the
// data source never appear in an error text: every driver message is scrubbed of them. When
// the driver reports an SQLite database (the tests run this backend on the SQLite ODBC
// driver) the DELETE form SQLite lacks is rewritten as by the SQLite backend.
#pragma once

#include <string>
#include <vector>

#include "store/database.h"

namespace zum::store {

// The catalog that holds the receiver's settings.
inline constexpr const char* kSettingsCatalog = "Db_ZUM7700HwSettings";

struct SqlServerLogin {
    std::string driver;       // ODBC driver name or driver library path
    std::string data_source;  // server instance; empty: localhost\SQLEXPRESS (a secret)
    std::string user_id;      // login name
    std::string password;     // the login's password (a secret)
};

// "Driver={..};Server=tcp:..;UID=..;PWD={..};Database=Db_ZUM7700HwSettings", each value
// quoted where ODBC needs it. TCP/IP is the network library.
std::string BuildSqlServerConnectionString(const SqlServerLogin& login);

class OdbcDatabase : public Database {
  public:
    // `secrets`: texts (password, data source) to remove from every error text.
    OdbcDatabase(std::string connection_string, std::vector<std::string> secrets);

    // Logins and statements time out after what is left of `budget` (whole seconds, at
    // least 1); a time-out spends the rest of it.
    ConnectStatus Connect(std::unique_ptr<Connection>& connection, std::string& error,
                          WaitBudget& budget) override;

  private:
    std::string connection_string_;
    std::vector<std::string> secrets_;
};

// `text` with every occurrence of every non-empty secret replaced by "***".
std::string RedactSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace zum::store
