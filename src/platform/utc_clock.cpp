// POSIX implementation of the UTC clock (see utc_clock.h).
#include "platform/utc_clock.h"

#include <chrono>
#include <ctime>

namespace zum::platform {

UtcClockReading ReadUtcClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    UtcClockReading t;
    t.year = static_cast<uint16_t>(utc.tm_year + 1900);
    t.month = static_cast<uint16_t>(utc.tm_mon + 1);
    t.day_of_week = static_cast<uint16_t>(utc.tm_wday);
    t.day = static_cast<uint16_t>(utc.tm_mday);
    t.hour = static_cast<uint16_t>(utc.tm_hour);
    t.minute = static_cast<uint16_t>(utc.tm_min);
    t.second = static_cast<uint16_t>(utc.tm_sec);
    t.milliseconds = static_cast<uint16_t>(ms.count() < 0 ? 0 : ms.count());
    return t;
}

}  // namespace zum::platform
