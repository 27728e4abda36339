// The D2XX binding against small libraries these tests build: arguments and results cross
// the C boundary unchanged whatever width the library gives its DWORD, and a missing
// library or entry point leaves a device whose every call fails.
#include "hardware/ftdi_library.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "ftdi_fake_control.h"

namespace zum::hardware {
namespace {

// A 32-bit out value with a guard behind it, to see that nothing is written past it.
struct GuardedValue {
    // The guard directly follows the value, so a 64-bit write to the value's address would replace
    // the pattern with the upper half's ones.
    uint32_t value = 0;
    uint32_t guard = 0x5A5A5A5A;
};

// Holds the fake library loaded for its control functions, so its state lives across the
// bindings a test makes and destroys.
class FtdiBindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can use both
        // function pointers without checking them.
        ASSERT_TRUE(control_.loaded()) << control_.error();
        reset_ = control_.Function<FakeFtdiResetFn>("FakeFtdiReset");
        call_log_ = control_.Function<FakeFtdiCallLogFn>("FakeFtdiCallLog");
        ASSERT_TRUE(reset_ && call_log_);
        // The fake's state outlives a single test, so each one starts from an empty log, a good
        // status and 32-bit outputs.
        reset_(kFtOk, 0);
    }
    // Returns a copy, because the library's pointer is good only until its log changes.
    std::string CallLog() const { return call_log_(); }

    platform::DynamicLibrary control_{ZUM_FAKE_FTDI_LIBRARY};
    // Both pointers lead into the library that control_ holds and are usable only while it stays
    // loaded.
    FakeFtdiResetFn reset_ = nullptr;
    FakeFtdiCallLogFn call_log_ = nullptr;
    platform::Console console_{platform::Console::Mode::kCapture};
};

TEST_F(FtdiBindingTest, CallsAndValuesCrossTheBoundaryForEitherDwordWidth) {
    for (const int wide : {0, 1}) {
        SCOPED_TRACE(wide != 0 ? "64-bit DWORD" : "32-bit DWORD");
        // The reset also empties the log, so the comparison at the end of the loop sees one pass
        // only.
        reset_(kFtOk, wide);
        auto device = LoadFtdiLibrary(ZUM_FAKE_FTDI_LIBRARY, console_);

        GuardedValue count;
        // The fake writes the count through the first argument for this flag, so the null second
        // argument is not used.
        EXPECT_EQ(device->FT_ListDevices(&count.value, nullptr, kFtListNumberOnly), kFtOk);
        EXPECT_EQ(count.value, kFakeFtdiDeviceCount);
        // The fake's text output is limited to 64 bytes, which this buffer matches.
        std::array<char, 64> serial{};
        EXPECT_EQ(device->FT_ListDevices(FtListIndex(1), serial.data(),
                                         kFtListByIndex | kFtOpenBySerialNumber),
                  kFtOk);
        EXPECT_STREQ(serial.data(), "FAKE1");

        FtHandle handle = nullptr;
        EXPECT_EQ(device->FT_Open(-1, &handle), kFtOk);  // a negative index passes as it is
        EXPECT_NE(handle, nullptr);                      // the fake logs "bad handle" for any other

        GuardedValue queued, read_count, written;
        std::array<uint8_t, 2> received{};
        // The trailing zero shows that the length decides what is sent: the log must end in "97
        // 0", not stop at the zero.
        const std::array<uint8_t, 3> sent = {0x8A, 0x97, 0x00};
        uint8_t pins = 0;
        EXPECT_EQ(device->FT_ResetDevice(handle), kFtOk);
        EXPECT_EQ(device->FT_GetQueueStatus(handle, &queued.value), kFtOk);
        EXPECT_EQ(device->FT_Read(handle, received.data(), 2, &read_count.value), kFtOk);
        EXPECT_EQ(device->FT_Write(handle, sent.data(), 3, &written.value), kFtOk);
        // 65536 needs 17 bits and 65535 just fills 16, so a cut to 16 bits would turn the first
        // into 0.
        EXPECT_EQ(device->FT_SetUSBParameters(handle, 65536, 65535), kFtOk);
        // Four different values, so that swapped arguments would show in the log.
        EXPECT_EQ(device->FT_SetChars(handle, 1, 2, 3, 4), kFtOk);
        EXPECT_EQ(device->FT_SetTimeouts(handle, 5000, 4000), kFtOk);
        EXPECT_EQ(device->FT_SetLatencyTimer(handle, 16), kFtOk);
        EXPECT_EQ(device->FT_SetBitMode(handle, 0x70, kFtBitModeCbusBitBang), kFtOk);
        EXPECT_EQ(device->FT_GetBitMode(handle, &pins), kFtOk);

        EXPECT_EQ(queued.value, kFakeFtdiQueueBytes);
        EXPECT_EQ(read_count.value, 2u);
        EXPECT_EQ(received, (std::array<uint8_t, 2>{0xA0, 0xA1}));
        EXPECT_EQ(written.value, 3u);
        EXPECT_EQ(pins, kFakeFtdiPins);
        // The fake writes 64 bits in the second pass, so the guards survive only if the binding
        // receives each value in wider storage and hands on the low 32 bits.
        for (const GuardedValue* v : {&count, &queued, &read_count, &written}) {
            EXPECT_EQ(v->guard, 0x5A5A5A5Au);
        }
        // The log must match in full: it proves the order, that no call was made twice, that
        // loading called nothing, and that no handle was marked bad.
        EXPECT_EQ(CallLog(),
                  "FT_ListDevices 80000000;FT_ListDevices 1 40000001;FT_Open -1;"
                  "FT_ResetDevice;FT_GetQueueStatus;FT_Read 2;FT_Write 8A 97 0;"
                  "FT_SetUSBParameters 65536 65535;FT_SetChars 1 2 3 4;FT_SetTimeouts 5000 4000;"
                  "FT_SetLatencyTimer 16;FT_SetBitMode 70 20;FT_GetBitMode;");
    }
    // Checked after both passes: a library that loads completely leaves no message.
    EXPECT_EQ(console_.Captured(), "");
}

TEST_F(FtdiBindingTest, LibraryStatusComesBackAsItIs) {
    reset_(kFtIoError, 0);
    auto device = LoadFtdiLibrary(ZUM_FAKE_FTDI_LIBRARY, console_);
    uint32_t count = 0;
    FtHandle handle = nullptr;
    uint8_t pins = 0;
    EXPECT_EQ(device->FT_ListDevices(&count, nullptr, kFtListNumberOnly), kFtIoError);
    EXPECT_EQ(device->FT_Open(0, &handle), kFtIoError);
    EXPECT_EQ(device->FT_SetBitMode(handle, 0x00, kFtBitModeMpsse), kFtIoError);
    EXPECT_EQ(device->FT_GetBitMode(handle, &pins), kFtIoError);
}

TEST_F(FtdiBindingTest, UnusableLibraryIsReportedAndEveryCallFails) {
    struct Case {
        const char* path;
        // Only the start of the line is compared, because the reason after a missing library's
        // path is the system's own text. The other case spells out its whole line.
        std::string line_prefix;
    };
    // Kept in a named string because the case below stores only a pointer to its characters.
    const std::string missing_path = std::string(ZUM_FAKE_FTDI_LIBRARY) + ".absent";
    const Case cases[] = {
        {ZUM_FAKE_FTDI_LIBRARY_WITHOUT_GETBITMODE, std::string("Front-end library ") +
                                                       ZUM_FAKE_FTDI_LIBRARY_WITHOUT_GETBITMODE +
                                                       ": missing entry point FT_GetBitMode\n"},
        {missing_path.c_str(), "Front-end library " + missing_path + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The library's own log, when there is a library to keep one.
        platform::DynamicLibrary own(c.path);
        // The build without FT_GetBitMode is a separate library with its own state, which the
        // fixture's reset_ does not reach. For the absent path both lookups give null, hence the
        // checks before use.
        const auto own_reset = own.Function<FakeFtdiResetFn>("FakeFtdiReset");
        const auto own_log = own.Function<FakeFtdiCallLogFn>("FakeFtdiCallLog");
        if (own_reset != nullptr) own_reset(kFtOk, 0);

        // A console for each case, so that the count of one line is not disturbed by the case
        // before.
        platform::Console console(platform::Console::Mode::kCapture);
        auto device = LoadFtdiLibrary(c.path, console);
        const std::string text = console.Captured();
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        EXPECT_EQ(text.rfind(c.line_prefix, 0), 0u) << text;
        EXPECT_EQ(console.Count("\n"), 1u) << text;

        // The outputs start at 7, so finding 0 later proves that the failing calls wrote them and
        // did not just leave them alone.
        uint32_t count = 7, queued = 7, written = 7;
        // Any non-null address will do: FT_Open has to replace it with null. The calls after it
        // then run with that null handle.
        FtHandle handle = &count;
        uint8_t pins = 7;
        const uint8_t byte = 0xAA;
        EXPECT_EQ(device->FT_ListDevices(&count, nullptr, kFtListNumberOnly), kFtDeviceNotFound);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(device->FT_Open(0, &handle), kFtDeviceNotFound);
        EXPECT_EQ(handle, nullptr);
        EXPECT_NE(device->FT_ResetDevice(handle), kFtOk);
        EXPECT_NE(device->FT_GetQueueStatus(handle, &queued), kFtOk);
        EXPECT_NE(device->FT_Write(handle, &byte, 1, &written), kFtOk);
        EXPECT_NE(device->FT_SetBitMode(handle, 0x70, kFtBitModeCbusBitBang), kFtOk);
        EXPECT_NE(device->FT_GetBitMode(handle, &pins), kFtOk);
        EXPECT_EQ(queued, 0u);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(pins, 0u);
        if (own_log != nullptr) {
            // One missing entry point makes the whole library unused; the eleven that do exist are
            // not called either.
            EXPECT_STREQ(own_log(), "");  // nothing of it was called
        }
    }
}

}  // namespace
}  // namespace zum::hardware
