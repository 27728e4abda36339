// Windows implementation of the UTC clock (see utc_clock.h): the system time as it stands.
#include <windows.h>

#include "platform/utc_clock.h"

namespace zum::platform {

UtcClockReading ReadUtcClock() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    UtcClockReading t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day_of_week = now.wDayOfWeek;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.milliseconds = now.wMilliseconds;
    return t;
}

}  // namespace zum::platform
