#include "hardware/acquisition_queries.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace zum::hardware {

int32_t DriverAnswer::UsableLength(int32_t limit) const {
    if (!ok) return 0;
    return std::clamp(length, int32_t{0}, std::min(limit, int32_t{kCapacityBytes}));
}

DriverAnswer QueryDriver(AcquisitionDriver& driver, int code) {
    DriverAnswer answer;
    int32_t length = 0;
    answer.ok = driver.Cmd_ExtIO(code, answer.bytes.data(), &length) != 0;
    answer.length = length;
    return answer;
}

std::array<uint8_t, kSerialNumberBytes> ReadSerialNumber(AcquisitionDriver& driver) {
    const DriverAnswer answer = QueryDriver(driver, kExtIoSerialNumber);
    std::array<uint8_t, kSerialNumberBytes> serial{};
    const int32_t n = answer.UsableLength(kSerialNumberBytes);
    std::copy_n(answer.bytes.begin(), n, serial.begin());
    return serial;
}

std::array<char, kHardwareInfoTextBytes> ReadHardwareInfoText(AcquisitionDriver& driver) {
    const DriverAnswer answer = QueryDriver(driver, kExtIoInfoText);
    std::array<char, kHardwareInfoTextBytes> text{};
    const int32_t n = answer.UsableLength(kHardwareInfoTextBytes);
    std::memcpy(text.data(), answer.bytes.data(), static_cast<size_t>(n));
    return text;
}

DriverSampleRates ReadDriverSampleRates(AcquisitionDriver& driver) {
    DriverSampleRates rates;
    const DriverAnswer answer = QueryDriver(driver, kExtIoSampleRates);
    if (answer.ok && answer.length == 8) {
        rates.LowSampleRate = LoadLeF32(answer.bytes.data());
        rates.HighSampleRate = LoadLeF32(answer.bytes.data() + 4);
    }
    return rates;
}

}  // namespace zum::hardware
