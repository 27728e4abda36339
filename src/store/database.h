// The settings database as the store sees it: the few operations its tables need.
//
// The settings and calibration store (SettingsStore) is the only caller. It reaches the
// database through three patterns: a read-only row set opened on a statement text and
// walked row by row with typed column reads by name, a statement run with positional "?"
// parameters, and one value read through a command. Backends: the embedded SQLite file
// (sqlite_database.h) and SQL Server over ODBC (odbc_database.h).
//
// Every store operation is self-contained: it opens its own Connection, does its work and
// drops it; nothing is kept between operations. A Connection belongs to the thread that
// opened it; different threads may open connections of the same Database at the same
// time (the calibration sweep stores points from the acquisition thread). No call throws:
// each returns false (or null) on failure and the connection's ErrorText() says why.
//
// Waiting is bounded per store operation, not per statement: the connections of one
// operation share one WaitBudget, so a database that another program keeps locked (or a
// server that does not answer) holds the caller for about a second in all, after which the
// statement fails like any other database error.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/column_value.h"

namespace zum::store {

// What one store operation may wait, in all, for locks held by other connections (SQLite's
// busy wait) or, on a server, for a login or a statement (the ODBC time-outs).
inline constexpr uint32_t kOperationWaitBudgetMs = 1000;

// The time left of an operation's waiting. Made by the operation, handed to every Connect
// of it, used by one thread; the connections draw on it while they wait.
class WaitBudget {
  public:
    explicit WaitBudget(uint32_t total_ms = kOperationWaitBudgetMs) : left_ms_(total_ms) {}

    uint32_t LeftMs() const { return left_ms_; }
    bool Spent() const { return left_ms_ == 0; }
    // Takes up to `ms`; returns what was granted (0 once the budget is spent).
    uint32_t Take(uint32_t ms) {
        const uint32_t granted = std::min(ms, left_ms_);
        left_ms_ -= granted;
        return granted;
    }
    // Nothing is left: after a time-out the rest of the operation does not wait again.
    void Exhaust() { left_ms_ = 0; }

  private:
    uint32_t left_ms_;
};

// One input parameter of a statement, in one of the three shapes the tables use.
struct StatementParam {
    enum class Shape {
        kNumeric,  // exact numeric (19, 0): frequencies, band numbers and row IDs
        kInteger,  // 32-bit integer column
        kSingle,   // 32-bit float column
    };

    // Exact numeric holding an unsigned 64-bit value (a frequency in Hz).
    static StatementParam NumericUnsigned(uint64_t value) {
        StatementParam p;
        p.shape = Shape::kNumeric;
        p.is_unsigned = true;
        p.unsigned_value = value;
        return p;
    }
    // Exact numeric holding a machine integer (a band number or a row ID).
    static StatementParam NumericSigned(int64_t value) {
        StatementParam p;
        p.shape = Shape::kNumeric;
        p.signed_value = value;
        return p;
    }
    static StatementParam Integer(int32_t value) {
        StatementParam p;
        p.shape = Shape::kInteger;
        p.signed_value = value;
        return p;
    }
    static StatementParam Single(float value) {
        StatementParam p;
        p.shape = Shape::kSingle;
        p.single_value = value;
        return p;
    }

    Shape shape = Shape::kInteger;
    bool is_unsigned = false;     // kNumeric: unsigned_value holds the value
    uint64_t unsigned_value = 0;  // kNumeric, is_unsigned
    int64_t signed_value = 0;     // kNumeric (signed) and kInteger
    float single_value = 0.0f;    // kSingle
};

// The rows of one query as the backend delivers them, forward only. Wrapped by RowSet,
// which adds positioning and the coercions.
class Cursor {
  public:
    virtual ~Cursor() = default;
    // Moves to the next row (the first one on the first call). Returns false on a database
    // error; otherwise `has_row` tells whether a row is now current.
    virtual bool Fetch(bool& has_row) = 0;
    // Number of result columns and their names as the statement named them.
    virtual int ColumnCount() const = 0;
    virtual std::string ColumnName(int column) const = 0;
    // Value of a column of the current row. False on a database error.
    virtual bool Value(int column, ColumnValue& value) = 0;
    // Why the last call failed.
    virtual std::string ErrorText() const = 0;
};

// One open connection. Statements run one at a time; a cursor must be dropped before the
// next statement runs on the same connection.
class Connection {
  public:
    virtual ~Connection() = default;
    // Runs a query (or any statement) and returns its rows; null on error.
    virtual std::unique_ptr<Cursor> Query(std::string_view statement) = 0;
    // Runs a statement with its "?" parameters in order; any rows it returns are dropped.
    virtual bool Execute(std::string_view statement, std::span<const StatementParam> params) = 0;
    // One transaction around several statements: Begin, the statements, then Commit, or
    // Rollback after a failure. Without Begin every statement commits by itself.
    virtual bool BeginTransaction() = 0;
    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    // Why the last failed call failed. Never contains the password or the data source.
    virtual std::string ErrorText() const = 0;
};

// Outcome of opening a connection.
enum class ConnectStatus {
    kOk,
    kCreateFailed,  // the client library could not create its objects (out of resources)
    kError,         // a database error: unreachable, refused, missing file ...
};

class Database {
  public:
    virtual ~Database() = default;
    // Opens a new connection whose waits draw on `budget` (which must outlive it). On
    // kCreateFailed or kError `connection` stays null and `error` says why (never with the
    // password or the data source).
    virtual ConnectStatus Connect(std::unique_ptr<Connection>& connection, std::string& error,
                                  WaitBudget& budget) = 0;
};

}  // namespace zum::store
