#include "store/row_set.h"

#include <cctype>

namespace zum::store {
namespace {

// Column names compare without regard to case, as the database does.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<RowSet> RowSet::Open(Connection& connection, std::string_view statement,
                                     std::string& error) {
    std::unique_ptr<Cursor> cursor = connection.Query(statement);
    if (!cursor) {
        error = connection.ErrorText();
        return nullptr;
    }
    std::unique_ptr<RowSet> rows(new RowSet(std::move(cursor)));
    bool got = false;
    if (!rows->FetchRow(rows->current_, got)) {
        error = rows->error_;
        return nullptr;
    }
    rows->has_row_ = got;
    return rows;
}

RowSet::RowSet(std::unique_ptr<Cursor> cursor) : cursor_(std::move(cursor)) {
    const int n = cursor_->ColumnCount();
    for (int i = 0; i < n; ++i) names_.push_back(cursor_->ColumnName(i));
}

bool RowSet::FetchRow(Row& row, bool& got) {
    got = false;
    if (cursor_done_) return true;
    if (!cursor_->Fetch(got)) {
        error_ = cursor_->ErrorText();
        return false;
    }
    if (!got) {
        cursor_done_ = true;
        return true;
    }
    row.assign(names_.size(), ColumnValue{});
    for (size_t i = 0; i < names_.size(); ++i) {
        if (!cursor_->Value(static_cast<int>(i), row[i])) {
            error_ = cursor_->ErrorText();
            return false;
        }
    }
    return true;
}

bool RowSet::MoveFirst() {
    if (moved_) {
        error_ = "the row set can only be walked forward";
        return false;
    }
    if (!has_row_) {
        error_ = "Either BOF or EOF is True: the row set has no current record";
        return false;
    }
    return true;
}

bool RowSet::MoveNext() {
    if (!has_row_) {
        error_ = "Either BOF or EOF is True: the row set has no current record";
        return false;
    }
    moved_ = true;
    bool got = false;
    if (!FetchRow(current_, got)) {
        has_row_ = false;
        return false;
    }
    has_row_ = got;
    return true;
}

const ColumnValue* RowSet::Current(std::string_view column) {
    if (!has_row_) {
        error_ = "Either BOF or EOF is True: the row set has no current record";
        return nullptr;
    }
    for (size_t i = 0; i < names_.size(); ++i) {
        if (SameName(names_[i], column)) return &current_[i];
    }
    error_ = "Item cannot be found in the collection: no column " + std::string(column);
    return nullptr;
}

template <typename T>
bool RowSet::ReadAs(std::string_view column, T& out,
                    bool (*coerce)(const ColumnValue&, T&, std::string&)) {
    const ColumnValue* value = Current(column);
    if (value == nullptr) return false;
    std::string why;
    if (!coerce(*value, out, why)) {
        error_ = "column " + std::string(column) + ": " + why;
        return false;
    }
    return true;
}

bool RowSet::Read(std::string_view column, uint64_t& out) {
    return ReadAs(column, out, &CoerceToU64);
}
bool RowSet::Read(std::string_view column, int32_t& out) {
    return ReadAs(column, out, &CoerceToI32);
}
bool RowSet::Read(std::string_view column, uint16_t& out) {
    return ReadAs(column, out, &CoerceToU16);
}
bool RowSet::Read(std::string_view column, uint8_t& out) {
    return ReadAs(column, out, &CoerceToU8);
}
bool RowSet::Read(std::string_view column, float& out) {
    return ReadAs(column, out, &CoerceToF32);
}
bool RowSet::Read(std::string_view column, double& out) {
    return ReadAs(column, out, &CoerceToF64);
}
bool RowSet::Read(std::string_view column, std::string& out) {
    return ReadAs(column, out, &CoerceToText);
}

}  // namespace zum::store
