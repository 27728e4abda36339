#include "store/odbc_database.h"

#include "platform/secret_text.h"

#if defined(_WIN32)
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>

#include "store/sql_dialect.h"

namespace zum::store {
namespace {

// Quotes a connection-string value when ODBC needs it (or always, for `force`).
std::string Quoted(const std::string& value, bool force) {
    const bool needs = force || value.find_first_of(";{}=") != std::string::npos ||
                       (!value.empty() && (value.front() == ' ' || value.back() == ' '));
    if (!needs) return value;
    std::string quoted = "{";
    for (char c : value) {
        quoted += c;
        if (c == '}') quoted += '}';
    }
    quoted += '}';
    return quoted;
}

// Every diagnostic record of a handle as "[state] message" lines.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    for (SQLSMALLINT record = 1;; ++record) {
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc =
            SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!text.empty()) text += '\n';
        text += "[";
        text += reinterpret_cast<const char*>(state);
        text += "] ";
        text += reinterpret_cast<const char*>(message);
    }
    return text.empty() ? "unknown ODBC error" : text;
}

// An ODBC time-out in whole seconds for what is left of the operation's budget: at least 1,
// because 0 would mean no time-out at all.
SQLULEN TimeoutSeconds(const WaitBudget& budget) {
    return static_cast<SQLULEN>(std::max<uint32_t>(1, (budget.LeftMs() + 999) / 1000));
}

// HYT00 (statement time-out) and HYT01 (connection time-out) among a handle's records.
bool TimedOut(const std::string& diagnostics) {
    return diagnostics.find("[HYT00]") != std::string::npos ||
           diagnostics.find("[HYT01]") != std::string::npos;
}

bool IsFloatType(SQLSMALLINT type) {
    return type == SQL_REAL || type == SQL_FLOAT || type == SQL_DOUBLE;
}

class OdbcCursor : public Cursor {
  public:
    OdbcCursor(SQLHSTMT stmt, const std::vector<std::string>* secrets)
        : stmt_(stmt), secrets_(secrets) {
        SQLSMALLINT count = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &count))) count = 0;
        for (SQLSMALLINT i = 1; i <= count; ++i) {
            SQLCHAR name[256] = {};
            SQLSMALLINT name_length = 0;
            SQLSMALLINT type = 0;
            SQLULEN size = 0;
            SQLSMALLINT digits = 0;
            SQLSMALLINT nullable = 0;
            if (!SQL_SUCCEEDED(SQLDescribeCol(stmt_, i, name, sizeof name, &name_length, &type,
                                              &size, &digits, &nullable))) {
                name[0] = 0;
                type = SQL_VARCHAR;
            }
            names_.emplace_back(reinterpret_cast<const char*>(name));
            types_.push_back(type);
        }
    }
    ~OdbcCursor() override { SQLFreeHandle(SQL_HANDLE_STMT, stmt_); }
    OdbcCursor(const OdbcCursor&) = delete;
    OdbcCursor& operator=(const OdbcCursor&) = delete;

    bool Fetch(bool& has_row) override {
        has_row = false;
        if (names_.empty() || done_) return true;
        const SQLRETURN rc = SQLFetch(stmt_);
        if (rc == SQL_NO_DATA) {
            done_ = true;
            return true;
        }
        if (!SQL_SUCCEEDED(rc)) return Failed();
        has_row = true;
        return true;
    }

    int ColumnCount() const override { return static_cast<int>(names_.size()); }
    std::string ColumnName(int column) const override { return names_[column]; }

    bool Value(int column, ColumnValue& value) override {
        const auto number = static_cast<SQLUSMALLINT>(column + 1);
        SQLLEN indicator = 0;
        if (IsFloatType(types_[column])) {
            double d = 0.0;
            if (!SQL_SUCCEEDED(SQLGetData(stmt_, number, SQL_C_DOUBLE, &d, 0, &indicator)))
                return Failed();
            value = indicator == SQL_NULL_DATA ? ColumnValue::Null() : ColumnValue::Real(d);
            return true;
        }
        std::string text;
        for (;;) {
            char buffer[512];
            const SQLRETURN rc =
                SQLGetData(stmt_, number, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
            if (rc == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(rc)) return Failed();
            if (indicator == SQL_NULL_DATA) {
                value = ColumnValue::Null();
                return true;
            }
            const bool whole =
                indicator != SQL_NO_TOTAL && indicator < static_cast<SQLLEN>(sizeof buffer);
            text.append(buffer, whole ? static_cast<size_t>(indicator) : sizeof buffer - 1);
            if (rc == SQL_SUCCESS) break;
        }
        value = ColumnValue::Text(std::move(text));
        return true;
    }

    std::string ErrorText() const override { return error_; }

  private:
    bool Failed() {
        error_ = RedactSecrets(Diagnostics(SQL_HANDLE_STMT, stmt_), *secrets_);
        return false;
    }

    SQLHSTMT stmt_;
    const std::vector<std::string>* secrets_;
    std::vector<std::string> names_;
    std::vector<SQLSMALLINT> types_;
    bool done_ = false;
    std::string error_;
};

class OdbcConnection : public Connection {
  public:
    OdbcConnection(SQLHENV env, SQLHDBC dbc, bool sqlite_dialect,
                   const std::vector<std::string>* secrets, WaitBudget& budget)
        : env_(env),
          dbc_(dbc),
          sqlite_dialect_(sqlite_dialect),
          secrets_(secrets),
          budget_(budget) {}
    ~OdbcConnection() override {
        SQLDisconnect(dbc_);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    std::unique_ptr<Cursor> Query(std::string_view statement) override {
        SQLHSTMT stmt = NewStatement();
        if (stmt == SQL_NULL_HSTMT) return nullptr;
        std::string text = Dialect(statement);
        const SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                           static_cast<SQLINTEGER>(text.size()));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            StatementFailed(stmt);
            return nullptr;
        }
        return std::make_unique<OdbcCursor>(stmt, secrets_);
    }

    bool Execute(std::string_view statement, std::span<const StatementParam> params) override {
        SQLHSTMT stmt = NewStatement();
        if (stmt == SQL_NULL_HSTMT) return false;
        std::string text = Dialect(statement);
        if (!SQL_SUCCEEDED(SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(text.data()),
                                      static_cast<SQLINTEGER>(text.size()))))
            return StatementFailed(stmt);
        SQLSMALLINT expected = 0;
        if (SQL_SUCCEEDED(SQLNumParams(stmt, &expected)) &&
            expected != static_cast<SQLSMALLINT>(params.size())) {
            error_ = "the statement expects " + std::to_string(expected) + " parameters, not " +
                     std::to_string(params.size());
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
            return false;
        }
        // The bound values must stay where they are until the statement has run.
        struct Bound {
            uint64_t u = 0;
            int64_t s = 0;
            SQLINTEGER i = 0;
            SQLREAL f = 0.0f;
            SQLLEN indicator = 0;
        };
        std::vector<Bound> bound(params.size());
        for (size_t k = 0; k < params.size(); ++k) {
            const StatementParam& p = params[k];
            Bound& b = bound[k];
            const auto number = static_cast<SQLUSMALLINT>(k + 1);
            SQLRETURN rc = SQL_ERROR;
            switch (p.shape) {
                case StatementParam::Shape::kNumeric:
                    if (p.is_unsigned) {
                        b.u = p.unsigned_value;
                        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_UBIGINT,
                                              SQL_NUMERIC, 19, 0, &b.u, 0, &b.indicator);
                    } else {
                        b.s = p.signed_value;
                        rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                              SQL_NUMERIC, 19, 0, &b.s, 0, &b.indicator);
                    }
                    break;
                case StatementParam::Shape::kInteger:
                    b.i = static_cast<SQLINTEGER>(p.signed_value);
                    rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER,
                                          0, 0, &b.i, 0, &b.indicator);
                    break;
                case StatementParam::Shape::kSingle:
                    b.f = p.single_value;
                    rc = SQLBindParameter(stmt, number, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0,
                                          0, &b.f, 0, &b.indicator);
                    break;
            }
            if (!SQL_SUCCEEDED(rc)) return StatementFailed(stmt);
        }
        const SQLRETURN rc = SQLExecute(stmt);
        // SQL_NO_DATA: a searched DELETE or UPDATE that matched no row.
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return StatementFailed(stmt);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return true;
    }

    bool BeginTransaction() override {
        return Succeeded(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0));
    }
    bool Commit() override { return EndTransaction(SQL_COMMIT); }
    bool Rollback() override { return EndTransaction(SQL_ROLLBACK); }
    std::string ErrorText() const override { return error_; }

  private:
    std::string Dialect(std::string_view statement) const {
        return sqlite_dialect_ ? RewriteForSqlite(statement) : std::string(statement);
    }

    SQLHSTMT NewStatement() {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt))) {
            error_ = RedactSecrets(Diagnostics(SQL_HANDLE_DBC, dbc_), *secrets_);
            return SQL_NULL_HSTMT;
        }
        // Each statement may wait what is left of the operation's budget.
        SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT,
                       reinterpret_cast<SQLPOINTER>(TimeoutSeconds(budget_)), 0);
        return stmt;
    }

    bool StatementFailed(SQLHSTMT stmt) {
        const std::string diagnostics = Diagnostics(SQL_HANDLE_STMT, stmt);
        if (TimedOut(diagnostics) ||
            (sqlite_dialect_ && diagnostics.find("database is locked") != std::string::npos))
            budget_.Exhaust();
        error_ = RedactSecrets(diagnostics, *secrets_);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return false;
    }

    bool Succeeded(SQLRETURN rc) {
        if (SQL_SUCCEEDED(rc)) return true;
        error_ = RedactSecrets(Diagnostics(SQL_HANDLE_DBC, dbc_), *secrets_);
        return false;
    }

    bool EndTransaction(SQLSMALLINT completion) {
        const bool ended = Succeeded(SQLEndTran(SQL_HANDLE_DBC, dbc_, completion));
        const bool restored = Succeeded(SQLSetConnectAttr(
            dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0));
        return ended && restored;
    }

    SQLHENV env_;
    SQLHDBC dbc_;
    bool sqlite_dialect_;
    const std::vector<std::string>* secrets_;
    WaitBudget& budget_;
    std::string error_;
};

}  // namespace

std::string RedactSecrets(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

std::string BuildSqlServerConnectionString(const SqlServerLogin& login) {
    const std::string server =
        login.data_source.empty() ? std::string("localhost\\SQLEXPRESS") : login.data_source;
    return "Driver=" + Quoted(login.driver, true) + ";Server=" + Quoted("tcp:" + server, false) +
           ";UID=" + Quoted(login.user_id, false) + ";PWD=" + Quoted(login.password, true) +
           ";Database=" + kSettingsCatalog;
}

OdbcDatabase::OdbcDatabase(std::string connection_string, std::vector<std::string> secrets)
    : connection_string_(std::move(connection_string)), secrets_(std::move(secrets)) {}

ConnectStatus OdbcDatabase::Connect(std::unique_ptr<Connection>& connection, std::string& error,
                                    WaitBudget& budget) {
    connection.reset();
    SQLHENV env = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        error = "the ODBC environment could not be created";
        return ConnectStatus::kCreateFailed;
    }
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        error = "the ODBC connection could not be created";
        return ConnectStatus::kCreateFailed;
    }
    // A server that does not answer is given what is left of the operation's budget.
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(TimeoutSeconds(budget)), 0);
    std::string text = connection_string_;
    SQLSMALLINT out_length = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                                          &out_length, SQL_DRIVER_NOPROMPT);
    // Wipe the local copy of the password before anything else happens (writes the compiler
    // keeps, though the copy is about to go).
    platform::WipeSecret(text);
    if (!SQL_SUCCEEDED(rc)) {
        std::vector<std::string> secrets = secrets_;
        secrets.push_back(connection_string_);
        const std::string diagnostics = Diagnostics(SQL_HANDLE_DBC, dbc);
        if (TimedOut(diagnostics)) budget.Exhaust();
        error = RedactSecrets(diagnostics, secrets);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        return ConnectStatus::kError;
    }
    SQLCHAR dbms[64] = {};
    SQLSMALLINT dbms_length = 0;
    const bool sqlite =
        SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbms_length)) &&
        std::strstr(reinterpret_cast<const char*>(dbms), "SQLite") != nullptr;
    if (sqlite) {
        // The SQLite driver waits for a locked database by its own busy time-out (long by
        // default) and ignores the statement time-out: it is set to what is left of the
        // budget instead.
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
            std::string pragma =
                "PRAGMA busy_timeout = " + std::to_string(std::max<uint32_t>(1, budget.LeftMs()));
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(pragma.data()),
                          static_cast<SQLINTEGER>(pragma.size()));
            SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        }
    }
    connection = std::make_unique<OdbcConnection>(env, dbc, sqlite, &secrets_, budget);
    return ConnectStatus::kOk;
}

}  // namespace zum::store
