// The system clock read as UTC calendar fields, to the millisecond (the start time of a
// recording file's header). POSIX implementation in utc_clock.cpp, Windows in
// utc_clock_windows.cpp. Any thread.
#pragma once

#include <cstdint>

namespace zum::platform {

struct UtcClockReading {
    uint16_t year = 0;
    uint16_t month = 0;        // 1 to 12
    uint16_t day_of_week = 0;  // 0 Sunday to 6 Saturday
    uint16_t day = 0;          // 1 to 31
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

// The current time in UTC.
UtcClockReading ReadUtcClock();

}  // namespace zum::platform
