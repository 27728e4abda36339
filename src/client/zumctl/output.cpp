#include "client/zumctl/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace zum::client {
namespace {

std::string LabelFor(const std::string& key, std::string label) {
    if (!label.empty()) return label;
    std::string text = key;
    std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

template <typename Real>
std::string RealText(Real value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Fixed notation, shortest digits that read back exactly; wide enough for any double.
    char buffer[400];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

bool IsFinite(const Cell& cell) {
    if (const auto* d = std::get_if<double>(&cell)) return std::isfinite(*d);
    if (const auto* f = std::get_if<float>(&cell)) return std::isfinite(*f);
    return true;
}

std::string CellJson(const Cell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) return JsonString(*text);
    return IsFinite(cell) ? CellText(cell) : "null";  // JSON has no NaN or infinity
}

// Text lines of a table: a heading and one line per row, columns padded to their widest cell.
std::string TableText(const std::vector<Column>& columns,
                      const std::vector<std::vector<Cell>>& rows) {
    std::vector<std::vector<std::string>> lines;
    lines.emplace_back();
    for (const Column& column : columns) lines.back().push_back(column.label);
    for (const auto& row : rows) {
        lines.emplace_back();
        for (const Cell& cell : row) lines.back().push_back(CellText(cell));
    }
    std::vector<size_t> widths(columns.size(), 0);
    for (const auto& line : lines)
        for (size_t i = 0; i < line.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    std::string out;
    for (const auto& line : lines) {
        std::string text = " ";
        for (size_t i = 0; i < line.size(); ++i) {
            text += ' ';
            text += line[i];
            if (i + 1 < line.size()) text.append(widths[i] - line[i].size() + 1, ' ');
        }
        out += text + "\n";
    }
    return out;
}

}  // namespace

std::string CellText(const Cell& cell) {
    if (const auto* i = std::get_if<int64_t>(&cell)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&cell)) return RealText(*d);
    if (const auto* f = std::get_if<float>(&cell)) return RealText(*f);
    return std::get<std::string>(cell);
}

std::string JsonString(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            // Control characters, and the 8-bit characters of the server's texts taken as
            // Latin-1, so the output is valid JSON whatever the texts hold.
            out += "\\u00";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
    return out + "\"";
}

std::string HexByte(uint8_t byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

std::string HexLines(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0xF];
        out += (i + 1) % 16 == 0 || i + 1 == bytes.size() ? '\n' : ' ';
    }
    return bytes.empty() ? "\n" : out;
}

void Document::Add(std::string key, Cell value, std::string label) {
    std::string text_label = LabelFor(key, std::move(label));
    entries_.push_back(Entry{std::move(key), std::move(text_label), std::move(value)});
}

void Document::AddList(std::string key, std::vector<int64_t> values, std::string label) {
    std::string text_label = LabelFor(key, std::move(label));
    entries_.push_back(Entry{std::move(key), std::move(text_label), std::move(values)});
}

size_t Document::AddTable(std::string key, std::vector<Column> columns, std::string label) {
    std::string text_label = LabelFor(key, std::move(label));
    entries_.push_back(Entry{std::move(key), std::move(text_label), Table{std::move(columns), {}}});
    return entries_.size() - 1;
}

void Document::AddRow(size_t table, std::vector<Cell> row) {
    std::get<Table>(entries_.at(table).value).rows.push_back(std::move(row));
}

std::string Document::RenderText() const {
    std::string out;
    for (const Entry& entry : entries_) {
        if (const auto* cell = std::get_if<Cell>(&entry.value)) {
            out += entry.label + ": " + CellText(*cell) + "\n";
        } else if (const auto* list = std::get_if<std::vector<int64_t>>(&entry.value)) {
            out += entry.label + ":";
            for (const int64_t v : *list) out += " " + std::to_string(v);
            out += "\n";
        } else {
            const auto& table = std::get<Table>(entry.value);
            out += entry.label + ":\n" + TableText(table.columns, table.rows);
        }
    }
    return out;
}

std::string Document::RenderJson() const {
    std::string out = "{";
    for (size_t e = 0; e < entries_.size(); ++e) {
        const Entry& entry = entries_[e];
        if (e > 0) out += ", ";
        out += JsonString(entry.key) + ": ";
        if (const auto* cell = std::get_if<Cell>(&entry.value)) {
            out += CellJson(*cell);
        } else if (const auto* list = std::get_if<std::vector<int64_t>>(&entry.value)) {
            out += "[";
            for (size_t i = 0; i < list->size(); ++i)
                out += (i > 0 ? ", " : "") + std::to_string((*list)[i]);
            out += "]";
        } else {
            const auto& table = std::get<Table>(entry.value);
            out += "[";
            for (size_t r = 0; r < table.rows.size(); ++r) {
                out += r > 0 ? ", {" : "{";
                const auto& row = table.rows[r];
                for (size_t c = 0; c < row.size() && c < table.columns.size(); ++c) {
                    if (c > 0) out += ", ";
                    out += JsonString(table.columns[c].key) + ": " + CellJson(row[c]);
                }
                out += "}";
            }
            out += "]";
        }
    }
    return out + "}\n";
}

int Print(platform::Console& console, const Document& document, bool json) {
    console.Write(json ? document.RenderJson() : document.RenderText());
    return kExitOk;
}

int Fail(platform::Console& console, const Error& error) {
    console.ErrorPrintf("zumctl: %s\n", error.text.c_str());
    return kExitFailure;
}

}  // namespace zum::client
