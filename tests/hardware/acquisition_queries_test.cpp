// Serial number, information text and sample rates from drivers that answer in every way a
// library might: failing, short, long, or with a length that does not match.
#include "hardware/acquisition_queries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_order.h"

namespace zum::hardware {
namespace {

// Answers each code with a set result, writing the set bytes and reporting the set length
// (the byte count unless told otherwise). Records the lengths it was given.
class ScriptedDriver : public AcquisitionDriver {
  public:
    struct Answer {
        bool ok = true;
        std::vector<uint8_t> bytes{};
        std::optional<int32_t> reported_length{};
    };
    std::map<int, Answer> answers;
    std::vector<int32_t> lengths_in;

    bool InitHW(char*, char*, int*) override { return true; }
    void SetCallbackTesk(SampleBlockSink*) override {}
    bool OpenHW() override { return true; }
    int StartHW(long) override { return kSamplesPerBlock; }
    void StopHW() override {}
    void CloseHW() override {}
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override {
        lengths_in.push_back(*length);
        const Answer& a = answers[code];
        std::copy(a.bytes.begin(), a.bytes.end(), static_cast<uint8_t*>(buffer));
        *length = a.reported_length.value_or(static_cast<int32_t>(a.bytes.size()));
        return a.ok ? 1 : 0;
    }
};

std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>('A' + i % 26);
    return bytes;
}

// How many leading bytes of the answer a query keeps; the rest of its result must be 0.
struct CopyCase {
    const char* label;
    ScriptedDriver::Answer answer;
    size_t kept;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.label;
}

const CopyCase kSerialCases[] = {
    {"Exact", {.bytes = Counting(32)}, 32},
    {"Short", {.bytes = Counting(12)}, 12},
    {"LongIsCut", {.bytes = Counting(40)}, 32},
    {"FailedCallKeepsNothing", {.ok = false, .bytes = Counting(32)}, 0},
    {"NegativeLength", {.bytes = Counting(32), .reported_length = -5}, 0},
};

class SerialNumber : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SerialNumber, KeepsWhatWasReturnedUpTo32Bytes) {
    ScriptedDriver driver;
    driver.answers[kExtIoSerialNumber] = GetParam().answer;
    const auto serial = ReadSerialNumber(driver);
    const size_t kept = GetParam().kept;
    const std::vector<uint8_t>& sent = GetParam().answer.bytes;
    EXPECT_TRUE(std::equal(serial.begin(), serial.begin() + kept, sent.begin()));
    EXPECT_TRUE(std::all_of(serial.begin() + kept, serial.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(driver.lengths_in, std::vector<int32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialNumber, ::testing::ValuesIn(kSerialCases),
                         [](const auto& param_info) {
                             return std::string(param_info.param.label);
                         });

const CopyCase kInfoTextCases[] = {
    {"Text", {.bytes = Counting(26)}, 26},
    {"Empty", {.bytes = {}}, 0},
    {"Full", {.bytes = Counting(128)}, 128},
    {"LongIsCut", {.bytes = Counting(200)}, 128},
    {"FailedCallKeepsNothing", {.ok = false, .bytes = Counting(26)}, 0},
    // The returned count, not the first zero byte, says how much is copied.
    {"CountBelowWritten", {.bytes = Counting(26), .reported_length = 5}, 5},
};

class HardwareInfoText : public ::testing::TestWithParam<CopyCase> {};

TEST_P(HardwareInfoText, CopiesTheReturnedCountAtMost128) {
    ScriptedDriver driver;
    driver.answers[kExtIoInfoText] = GetParam().answer;
    const auto text = ReadHardwareInfoText(driver);
    const size_t kept = GetParam().kept;
    const std::vector<uint8_t>& sent = GetParam().answer.bytes;
    EXPECT_TRUE(std::equal(sent.begin(), sent.begin() + kept, text.begin(),
                           [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    EXPECT_TRUE(std::all_of(text.begin() + kept, text.end(), [](char c) { return c == 0; }));
    EXPECT_EQ(driver.lengths_in, std::vector<int32_t>{0});
}

INSTANTIATE_TEST_SUITE_P(Cases, HardwareInfoText, ::testing::ValuesIn(kInfoTextCases),
                         [](const auto& param_info) {
                             return std::string(param_info.param.label);
                         });

std::vector<uint8_t> Rates(float low, float high, size_t extra = 0) {
    std::vector<uint8_t> bytes(8 + extra, 0);
    StoreLeF32(bytes.data(), low);
    StoreLeF32(bytes.data() + 4, high);
    return bytes;
}

TEST(DriverSampleRates, TakenOnlyFromASuccessfulEightByteAnswer) {
    struct Case {
        const char* label;
        ScriptedDriver::Answer answer;
        float low, high;
    };
    const Case cases[] = {
        {"Eight", {.bytes = Rates(192000.0f, 6144000.0f)}, 192000.0f, 6144000.0f},
        {"Failed", {.ok = false, .bytes = Rates(1.0f, 2.0f)}, 0.0f, 0.0f},
        {"Four", {.bytes = Rates(1.0f, 2.0f), .reported_length = 4}, 0.0f, 0.0f},
        {"Twelve", {.bytes = Rates(1.0f, 2.0f, 4)}, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedDriver driver;
        driver.answers[kExtIoSampleRates] = c.answer;
        const DriverSampleRates rates = ReadDriverSampleRates(driver);
        EXPECT_EQ(rates.LowSampleRate, c.low);
        EXPECT_EQ(rates.HighSampleRate, c.high);
        EXPECT_EQ(driver.lengths_in, std::vector<int32_t>{0});
    }
}

}  // namespace
}  // namespace zum::hardware
