// WipeSecret: overwrites a secret held in a string (a database password, a connection string)
// once it is no longer needed, so that it does not linger in the process's memory.
//
// The writes go through a volatile pointer, so the compiler cannot drop them as stores to
// memory that is about to be freed. Callers: the server after it has made its database, the
// ODBC backend after each connect. Any thread, on a string it owns.
#pragma once

#include <string>

namespace zum::platform {

inline void WipeSecret(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = '\0';
    text.clear();
}

}  // namespace zum::platform
