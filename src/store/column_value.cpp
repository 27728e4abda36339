#include "store/column_value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace zum::store {
namespace {

// A column value seen as a number.
struct Number {
    enum class Kind { kSigned, kUnsigned, kReal } kind = Kind::kSigned;
    int64_t s = 0;
    uint64_t u = 0;
    double d = 0.0;
};

std::string_view Trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string Shown(const ColumnValue& value) {
    switch (value.kind) {
        case ColumnValue::Kind::kNull:
            return "NULL";
        case ColumnValue::Kind::kInteger:
            return std::to_string(value.integer);
        case ColumnValue::Kind::kReal: {
            char buffer[32];
            auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.real);
            return ec == std::errc() ? std::string(buffer, end) : "?";
        }
        case ColumnValue::Kind::kText:
            return "'" + value.text + "'";
    }
    return "?";
}

bool AsNumber(const ColumnValue& value, Number& number, std::string& error) {
    switch (value.kind) {
        case ColumnValue::Kind::kNull:
            error = "type mismatch: the value is missing (NULL)";
            return false;
        case ColumnValue::Kind::kInteger:
            number.kind = Number::Kind::kSigned;
            number.s = value.integer;
            return true;
        case ColumnValue::Kind::kReal:
            number.kind = Number::Kind::kReal;
            number.d = value.real;
            return true;
        case ColumnValue::Kind::kText:
            break;
    }
    std::string_view text = Trimmed(value.text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (!text.empty()) {
        if (auto [p, ec] = std::from_chars(first, last, number.s); ec == std::errc() && p == last) {
            number.kind = Number::Kind::kSigned;
            return true;
        }
        if (auto [p, ec] = std::from_chars(first, last, number.u); ec == std::errc() && p == last) {
            number.kind = Number::Kind::kUnsigned;
            return true;
        }
        // strtod needs a terminated text; the value's own text is one.
        const std::string copy(text);
        char* end = nullptr;
        errno = 0;
        const double d = std::strtod(copy.c_str(), &end);
        if (end == copy.c_str() + copy.size() && errno != ERANGE) {
            number.kind = Number::Kind::kReal;
            number.d = d;
            return true;
        }
    }
    error = "type mismatch: " + Shown(value) + " is not a number";
    return false;
}

// Nearest integer, ties to even.
double RoundHalfEven(double d) {
    const double r = std::round(d);
    if (std::fabs(d - std::trunc(d)) == 0.5) return 2.0 * std::round(d / 2.0);
    return r;
}

// Converts to an integer in [lo, hi].
bool ToInteger(const ColumnValue& value, int64_t lo, uint64_t hi, const char* type_name,
               uint64_t& bits, std::string& error) {
    Number n;
    if (!AsNumber(value, n, error)) return false;
    bool fits = false;
    switch (n.kind) {
        case Number::Kind::kSigned:
            fits = n.s >= lo && (n.s < 0 || static_cast<uint64_t>(n.s) <= hi);
            bits = static_cast<uint64_t>(n.s);
            break;
        case Number::Kind::kUnsigned:
            fits = n.u <= hi;
            bits = n.u;
            break;
        case Number::Kind::kReal: {
            const double r = RoundHalfEven(n.d);
            fits = std::isfinite(r) && r >= static_cast<double>(lo) &&
                   r < static_cast<double>(hi) + 1.0;
            if (fits) {
                bits = r < 0 ? static_cast<uint64_t>(static_cast<int64_t>(r))
                             : static_cast<uint64_t>(r);
            }
            break;
        }
    }
    if (!fits) {
        error = "overflow: " + Shown(value) + " does not fit " + type_name;
        return false;
    }
    return true;
}

}  // namespace

bool CoerceToU64(const ColumnValue& value, uint64_t& out, std::string& error) {
    uint64_t bits = 0;
    if (!ToInteger(value, 0, std::numeric_limits<uint64_t>::max(), "an unsigned 64-bit integer",
                   bits, error))
        return false;
    out = bits;
    return true;
}

bool CoerceToI32(const ColumnValue& value, int32_t& out, std::string& error) {
    uint64_t bits = 0;
    if (!ToInteger(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                   "a 32-bit integer", bits, error))
        return false;
    out = static_cast<int32_t>(static_cast<int64_t>(bits));
    return true;
}

bool CoerceToU16(const ColumnValue& value, uint16_t& out, std::string& error) {
    uint64_t bits = 0;
    if (!ToInteger(value, 0, 0xFFFF, "an unsigned 16-bit integer", bits, error)) return false;
    out = static_cast<uint16_t>(bits);
    return true;
}

bool CoerceToU8(const ColumnValue& value, uint8_t& out, std::string& error) {
    uint64_t bits = 0;
    if (!ToInteger(value, 0, 0xFF, "an unsigned byte", bits, error)) return false;
    out = static_cast<uint8_t>(bits);
    return true;
}

bool CoerceToF64(const ColumnValue& value, double& out, std::string& error) {
    Number n;
    if (!AsNumber(value, n, error)) return false;
    switch (n.kind) {
        case Number::Kind::kSigned:
            out = static_cast<double>(n.s);
            break;
        case Number::Kind::kUnsigned:
            out = static_cast<double>(n.u);
            break;
        case Number::Kind::kReal:
            out = n.d;
            break;
    }
    return true;
}

bool CoerceToF32(const ColumnValue& value, float& out, std::string& error) {
    double d = 0.0;
    if (!CoerceToF64(value, d, error)) return false;
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) {
        error = "overflow: " + Shown(value) + " does not fit a single";
        return false;
    }
    out = static_cast<float>(d);
    return true;
}

bool CoerceToText(const ColumnValue& value, std::string& out, std::string& error) {
    switch (value.kind) {
        case ColumnValue::Kind::kNull:
            error = "type mismatch: the value is missing (NULL)";
            return false;
        case ColumnValue::Kind::kText:
            out = value.text;
            return true;
        default:
            out = Shown(value);
            return true;
    }
}

}  // namespace zum::store
