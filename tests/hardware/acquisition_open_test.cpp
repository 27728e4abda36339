// The driver's open sequence against the simulated digitiser with each injected fault: the
// console text, the start value of DspLibErrorState, the model text and the calls made.
#include "hardware/acquisition_open.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "sim/sim_digitiser.h"

namespace zum::hardware {
namespace {

using sim::SimDigitiser;
using sim::SimDigitiserCall;
using sim::SimDigitiserFaults;
using Version = SimDigitiserFaults::VersionAnswer;

// The calls as one line: "InitHW SetCallbackTesk 16 OpenHW 6" (codes for Cmd_ExtIO).
std::string CallSequence(const SimDigitiser& digitiser) {
    // Joined with single spaces and none at either end, so a case can compare the whole text
    // exactly: a missing, extra or reordered call fails it.
    std::string out;
    for (const SimDigitiserCall& call : digitiser.Calls()) {
        if (!out.empty()) out += ' ';
        switch (call.entry) {
            case SimDigitiserCall::Entry::kInitHW:
                out += "InitHW";
                break;
            case SimDigitiserCall::Entry::kSetCallbackTesk:
                out += "SetCallbackTesk";
                break;
            case SimDigitiserCall::Entry::kOpenHW:
                out += "OpenHW";
                break;
            case SimDigitiserCall::Entry::kStartHW:
                out += "StartHW";
                break;
            case SimDigitiserCall::Entry::kStopHW:
                out += "StopHW";
                break;
            case SimDigitiserCall::Entry::kCloseHW:
                out += "CloseHW";
                break;
            case SimDigitiserCall::Entry::kCmdExtIO:
                // Only the code is kept; the length and bytes passed with it are checked
                // separately from the raw call records.
                out += std::to_string(call.code);
                break;
        }
    }
    return out;
}

// Only its address matters: the open sequence has to hand it on, and no test here looks at a
// delivered block.
class NullSink : public SampleBlockSink {
  public:
    void OnSampleBlock(int, int, int, const float*, const uint8_t*) override {}
};

// The faults and the two version bytes set up the simulated digitiser; the fields after them are
// what the open must produce.
struct OpenCase {
    const char* label;
    SimDigitiserFaults faults;
    // Signed on purpose: -1 and -128 must print as "-1.-128", where unsigned bytes would give
    // "255.128".
    int8_t version_major;
    int8_t version_minor;
    const char* console;
    int32_t state;
    const char* model_text;
    const char* calls;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.label;
}

// The two sequences part after OpenHW: code 6 follows a success, code 1 a failure.
constexpr const char* kOpened = "InitHW SetCallbackTesk 16 OpenHW 6";
constexpr const char* kOpenFailed = "InitHW SetCallbackTesk 16 OpenHW 1";

// The model text shows how far an open got: empty when InitHW fails, the digitiser's own "SIM DDC"
// once InitHW has answered, and "major.minor" only after a usable version answer. A bad version
// answer prints nothing and gives state -1, unlike the failures before it. Open errors other than
// -1, -2 and -3, zero included, share state 0x05.
const OpenCase kOpenCases[] = {
    {"InitHwFails", {.init_fails = true}, 1, 3, "Errore InitHW\n", 1, "", "InitHW"},
    // A wrong format stops the sequence even though OpenHW would succeed.
    {"Format5", {.format = 5}, 1, 3, "Errore formato dati: 5\n", 2, "SIM DDC", "InitHW"},
    {"OpenError1", {.open_error = -1}, 1, 3, "Errore OpenHW\n", 0x04, "SIM DDC", kOpenFailed},
    {"OpenError2", {.open_error = -2}, 1, 3, "Errore OpenHW\n", 0x24, "SIM DDC", kOpenFailed},
    {"OpenError3", {.open_error = -3}, 1, 3, "Errore OpenHW\n", 0x84, "SIM DDC", kOpenFailed},
    {"OpenErrorOther", {.open_error = -4}, 1, 3, "Errore OpenHW\n", 0x05, "SIM DDC", kOpenFailed},
    {"OpenErrorZero", {.open_error = 0}, 1, 3, "Errore OpenHW\n", 0x05, "SIM DDC", kOpenFailed},
    {"VersionOk", {}, 1, 3, "", 0, "1.3", kOpened},
    {"VersionTwoDigitMinor", {}, 1, 12, "", 0, "1.12", kOpened},
    {"VersionBytesAreSigned", {}, -1, -128, "", 0, "-1.-128", kOpened},
    {"VersionThreeBytes", {.version = Version::kThreeBytes}, 1, 3, "", -1, "SIM DDC", kOpened},
    {"VersionFails", {.version = Version::kFails}, 1, 3, "", -1, "SIM DDC", kOpened},
};

class OpenSequence : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenSequence, PrintsSetsStateAndModelText) {
    const OpenCase& c = GetParam();
    SimDigitiser digitiser({.version_major = c.version_major, .version_minor = c.version_minor});
    digitiser.InjectFaults(c.faults);
    platform::Console console(platform::Console::Mode::kCapture);
    IdentificationBlock identification;
    identification.bytes.fill('x');  // left over from before: must not show through

    // The sink is null here, yet SetCallbackTesk is still expected in the call sequence.
    EXPECT_EQ(OpenAcquisitionDriver(digitiser, nullptr, identification, console), c.state);
    EXPECT_EQ(console.Captured(), c.console);
    EXPECT_EQ(identification.ModelText(), c.model_text);
    // The name comes from InitHW and stays through every later failure. When InitHW fails it must
    // be empty, so the open has to clear the block itself.
    EXPECT_EQ(identification.NameText(), c.faults.init_fails ? "" : "ZUM7700 SIM");
    EXPECT_EQ(CallSequence(digitiser), c.calls);
}

// The prefix makes the suite "Cases/OpenSequence", which keeps it apart from the plain TEST suite
// of the same name below. Labels become test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OpenSequence, ::testing::ValuesIn(kOpenCases),
                         [](const auto& param_info) {
                             return std::string(param_info.param.label);
                         });

TEST(OpenSequence, RegistersTheSinkAndSendsOneZeroByteBeforeOpening) {
    SimDigitiser digitiser;
    NullSink sink;
    platform::Console console(platform::Console::Mode::kCapture);
    IdentificationBlock identification;
    // State 0 means the sequence ran to its end, so the loop below sees the codes sent both before
    // and after OpenHW.
    ASSERT_EQ(OpenAcquisitionDriver(digitiser, &sink, identification, console), 0);
    EXPECT_EQ(digitiser.sink(), &sink);
    for (const SimDigitiserCall& call : digitiser.Calls()) {
        if (call.entry != SimDigitiserCall::Entry::kCmdExtIO) continue;
        // The length goes in as 0 for each code, even where a byte is passed along.
        EXPECT_EQ(call.length_in, 0) << "code " << call.code;
        if (call.code == kExtIoBeforeOpen) {
            EXPECT_EQ(call.bytes, std::vector<uint8_t>{0});
        }
    }
}

TEST(IdentificationBlock, SixteenCharacterTextsFillTheirHalfWithoutSpilling) {
    // Both texts have 19 characters, three more than a half holds, so "QRS" and "XYZ" must be
    // dropped. A name running over would show up at the start of the model text.
    SimDigitiser digitiser({.name = "ABCDEFGHIJKLMNOPQRS", .model = "0123456789abcdefXYZ"});
    // With a good version answer the model half would be overwritten by the version text, and the
    // cut model could not be checked.
    digitiser.InjectFaults({.version = Version::kFails});
    platform::Console console(platform::Console::Mode::kCapture);
    IdentificationBlock identification;
    OpenAcquisitionDriver(digitiser, nullptr, identification, console);
    EXPECT_EQ(identification.NameText(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(identification.ModelText(), "0123456789abcdef");
}

}  // namespace
}  // namespace zum::hardware
