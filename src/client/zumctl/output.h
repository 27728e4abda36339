// zumctl's output: what a subcommand found, rendered for a person or for a program.
//
// A subcommand fills a Document with named fields (texts, numbers, lists) and tables
// (named columns, one row per record), and prints it with Print: "label: value" lines and
// aligned tables by default, one JSON object with --json. Failures go through Fail: one
// line on standard error and exit status 1. Later outputs (results as CSV, spectra as SVG)
// add their renderings here. Used by every zumctl subcommand group.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "client/client_result.h"
#include "platform/console.h"

namespace zum::client {

// Exit statuses of zumctl.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;        // the server could not be reached or did not answer
inline constexpr int kExitUsage = 2;          // the command line was not understood
inline constexpr int kExitInterrupted = 130;  // Ctrl+C: what the run had set was undone first

// One value of a field or a table cell. A float keeps its own shortest form (46.875, not
// the digits of its double).
using Cell = std::variant<int64_t, double, float, std::string>;

struct Column {
    std::string key;    // JSON name
    std::string label;  // heading in the text form
};

class Document {
  public:
    // A field; its text label is `key` with '_' written as ' ' unless `label` is given.
    void Add(std::string key, Cell value, std::string label = {});
    // A list of numbers, one line in the text form, an array in JSON.
    void AddList(std::string key, std::vector<int64_t> values, std::string label = {});
    // A table; returns its index for AddRow. Each row has one cell per column.
    size_t AddTable(std::string key, std::vector<Column> columns, std::string label = {});
    void AddRow(size_t table, std::vector<Cell> row);

    std::string RenderText() const;
    std::string RenderJson() const;

  private:
    struct Table {
        std::vector<Column> columns;
        std::vector<std::vector<Cell>> rows;
    };
    struct Entry {
        std::string key;
        std::string label;
        std::variant<Cell, std::vector<int64_t>, Table> value;
    };
    std::vector<Entry> entries_;
};

// How a Cell reads: shortest exact decimal for reals, "nan" / "inf" as such.
std::string CellText(const Cell& cell);
// A JSON string literal of `text`, each byte outside printable ASCII as \u00XX.
std::string JsonString(const std::string& text);
// "0x2A".
std::string HexByte(uint8_t byte);
// Bytes as two-digit upper-case hex, separated by spaces, 16 to a line, each line ended.
// An empty span gives one empty line.
std::string HexLines(std::span<const uint8_t> bytes);

// Writes a document to standard output in the chosen form; returns kExitOk.
int Print(platform::Console& console, const Document& document, bool json);
// Writes "zumctl: <text>\n" to standard error; returns kExitFailure.
int Fail(platform::Console& console, const Error& error);

}  // namespace zum::client
