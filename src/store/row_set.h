// A read-only row set: the rows of one statement, walked forward, columns read by name.
//
// The loaders of the settings and calibration tables open one per query: MoveFirst, then
// while not Eof read the named columns of the current row and MoveNext. Positioning on the
// first row of an empty set is an error, as is reading a column that the statement does not
// return or whose value does not convert to the field's type (column_value.h). Each failed
// call returns false and ErrorText() says why. Used by SettingsStore only; one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/database.h"

namespace zum::store {

class RowSet {
  public:
    // Runs `statement` on `connection`. Null on a database error, with the connection's
    // error text in `error`. The row set must be dropped before the connection.
    static std::unique_ptr<RowSet> Open(Connection& connection, std::string_view statement,
                                        std::string& error);

    // Positions on the first row. Valid only before the first MoveNext; false when the set
    // has no rows.
    bool MoveFirst();
    // True once the walk has gone past the last row (at once for an empty set).
    bool Eof() const { return !has_row_; }
    bool MoveNext();

    bool Read(std::string_view column, uint64_t& out);
    bool Read(std::string_view column, int32_t& out);
    bool Read(std::string_view column, uint16_t& out);
    bool Read(std::string_view column, uint8_t& out);
    bool Read(std::string_view column, float& out);
    bool Read(std::string_view column, double& out);
    bool Read(std::string_view column, std::string& out);

    const std::string& ErrorText() const { return error_; }

  private:
    using Row = std::vector<ColumnValue>;

    explicit RowSet(std::unique_ptr<Cursor> cursor);
    // Fetches one row from the cursor into `row`; `got` false at the end.
    bool FetchRow(Row& row, bool& got);
    // The current row's value of a column, or null (with the error set).
    const ColumnValue* Current(std::string_view column);
    template <typename T>
    bool ReadAs(std::string_view column, T& out,
                bool (*coerce)(const ColumnValue&, T&, std::string&));

    std::unique_ptr<Cursor> cursor_;
    std::vector<std::string> names_;
    Row current_;
    bool has_row_ = false;
    bool moved_ = false;        // MoveNext has run
    bool cursor_done_ = false;  // the cursor has delivered its last row
    std::string error_;
};

}  // namespace zum::store
