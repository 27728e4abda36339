// One column value as a backend read it, and its coercion to the type a record field needs.
//
// Whatever type a column is declared with, the store converts each value to the type of
// the field it fills (frequencies to unsigned 64-bit, counters to 16-bit and so on). A
// value that cannot be converted (text that is no number, a number out of the target's
// range, a missing value) is a database error of the load that reads it. Used by RowSet
// for both backends, so that both convert alike.
#pragma once

#include <cstdint>
#include <string>

namespace zum::store {

struct ColumnValue {
    enum class Kind { kNull, kInteger, kReal, kText };

    static ColumnValue Null() { return {}; }
    static ColumnValue Integer(int64_t v) {
        ColumnValue c;
        c.kind = Kind::kInteger;
        c.integer = v;
        return c;
    }
    static ColumnValue Real(double v) {
        ColumnValue c;
        c.kind = Kind::kReal;
        c.real = v;
        return c;
    }
    static ColumnValue Text(std::string v) {
        ColumnValue c;
        c.kind = Kind::kText;
        c.text = std::move(v);
        return c;
    }

    Kind kind = Kind::kNull;
    int64_t integer = 0;
    double real = 0.0;
    std::string text;
};

// The coercions. Each returns false and leaves `out` alone when the value does not convert;
// `error` then says why. Reals and decimal texts become integers rounded to the nearest,
// ties to even (the rounding of the instrument PC's database client); texts are numbers
// when the whole text (blanks around it aside) is one.
bool CoerceToU64(const ColumnValue& value, uint64_t& out, std::string& error);
bool CoerceToI32(const ColumnValue& value, int32_t& out, std::string& error);
bool CoerceToU16(const ColumnValue& value, uint16_t& out, std::string& error);
bool CoerceToU8(const ColumnValue& value, uint8_t& out, std::string& error);
bool CoerceToF32(const ColumnValue& value, float& out, std::string& error);
bool CoerceToF64(const ColumnValue& value, double& out, std::string& error);
bool CoerceToText(const ColumnValue& value, std::string& out, std::string& error);

}  // namespace zum::store
