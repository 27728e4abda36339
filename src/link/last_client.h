// The client whose command was dispatched last.
//
// Written by the dispatcher (each command without bit 15) and by the closing of a slot (the
// address becomes 0.0.0.0 when the closed slot's client spoke last); read by the
// last-client command and by the auxiliary controller's poll. Main thread only.
#pragma once

#include <cstdint>
#include <cstring>

namespace zum::link {

struct LastClientRecord {
    static constexpr size_t kTextBytes = 16;
    char LastClientText[kTextBytes] = {};  // zero-terminated address text, or "No client"
    uint32_t LastClientAddress = 0;        // IPv4, network byte order; 0 when none

    // Bounded copy of a text into LastClientText (always zero-terminated).
    void SetText(const char* text) {
        std::memset(LastClientText, 0, kTextBytes);
        // A plain loop: gcc's truncation warning misfires on strncpy here once inlined.
        for (size_t i = 0; i + 1 < kTextBytes && text[i] != '\0'; ++i) LastClientText[i] = text[i];
    }
    bool TextEquals(const char* text) const {
        return std::strncmp(LastClientText, text, kTextBytes) == 0;
    }
};

}  // namespace zum::link
