#include "store/sql_dialect.h"

#include <cctype>

namespace zum::store {
namespace {

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// True when `text` at `pos` holds `word` (any case) followed by a blank or the end.
bool WordAt(std::string_view text, size_t pos, std::string_view word) {
    if (text.size() < pos + word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[pos + i])) != word[i]) return false;
    }
    const size_t after = pos + word.size();
    return after == text.size() || IsBlank(text[after]);
}

}  // namespace

std::string RewriteForSqlite(std::string_view statement) {
    size_t pos = 0;
    while (pos < statement.size() && IsBlank(statement[pos])) ++pos;
    if (!WordAt(statement, pos, "DELETE")) return std::string(statement);
    size_t next = pos + 6;
    while (next < statement.size() && IsBlank(statement[next])) ++next;
    if (next == statement.size() || WordAt(statement, next, "FROM")) return std::string(statement);
    std::string rewritten(statement.substr(0, next));
    rewritten += "FROM ";
    rewritten += statement.substr(next);
    return rewritten;
}

}  // namespace zum::store
