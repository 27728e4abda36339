// The binding against small libraries these tests build: calls and results cross the C
// boundary, blocks reach the sink through the callback route, and a missing library or
// entry point leaves a driver that fails like a failed InitHW.
#include "hardware/acquisition_library.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fake_acquisition_control.h"
#include "hardware/acquisition_open.h"
#include "hardware/acquisition_queries.h"

namespace zum::hardware {
namespace {

class RecordingSink : public SampleBlockSink {
  public:
    void OnSampleBlock(int count, int status, int offset, const float* samples,
                       const uint8_t* markers) override {
        ++blocks;
        last_count = count;
        last_status = status;
        last_offset = offset;
        first_i = samples[0];
        first_marker = markers[0];
    }
    int blocks = 0;
    int last_count = 0, last_status = 0, last_offset = 0;
    float first_i = 0.0f;
    uint8_t first_marker = 0;
};

// Holds the fake library loaded for its control functions, so its state lives across the
// bindings a test makes and destroys.
class BindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(control_.loaded()) << control_.error();
        reset_ = control_.Function<FakeAcqResetFn>("FakeAcqReset");
        call_log_ = control_.Function<FakeAcqCallLogFn>("FakeAcqCallLog");
        deliver_ = control_.Function<FakeAcqDeliverBlockFn>("FakeAcqDeliverBlock");
        ASSERT_TRUE(reset_ && call_log_ && deliver_);
        reset_(1, 1, kSamplesPerBlock);
    }
    std::string CallLog() const { return call_log_(); }

    platform::DynamicLibrary control_{ZUM_FAKE_ACQ_LIBRARY};
    FakeAcqResetFn reset_ = nullptr;
    FakeAcqCallLogFn call_log_ = nullptr;
    FakeAcqDeliverBlockFn deliver_ = nullptr;
    platform::Console console_{platform::Console::Mode::kCapture};
};

TEST_F(BindingTest, OpenSequenceAndQueriesReachTheLibrary) {
    auto driver = LoadAcquisitionLibrary(ZUM_FAKE_ACQ_LIBRARY, console_);
    IdentificationBlock identification;
    EXPECT_EQ(OpenAcquisitionDriver(*driver, nullptr, identification, console_), 0);
    EXPECT_EQ(identification.NameText(), "FAKE DRIVER");
    EXPECT_EQ(identification.ModelText(), "2.5");
    EXPECT_EQ(CallLog(), "InitHW;SetCallbackTesk;Cmd_ExtIO 16/0;OpenHW;Cmd_ExtIO 6/0;");

    const auto serial = ReadSerialNumber(*driver);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(serial.data()), serial.size()),
              std::string("FAKE-SERIAL") + std::string(21, '\0'));
    const DriverSampleRates rates = ReadDriverSampleRates(*driver);
    EXPECT_EQ(rates.LowSampleRate, 1000.0f);
    EXPECT_EQ(rates.HighSampleRate, 2000.0f);

    int32_t length = 7;
    uint8_t byte = 0;
    EXPECT_EQ(driver->Cmd_ExtIO(99, &byte, &length), 0);  // the library's refusal comes back
    EXPECT_EQ(console_.Captured(), "");
}

TEST_F(BindingTest, LibraryResultsComeBackAsTheyAre) {
    reset_(0, 0, 4096);
    auto driver = LoadAcquisitionLibrary(ZUM_FAKE_ACQ_LIBRARY, console_);
    char name[16], model[16];
    int format = 0;
    EXPECT_FALSE(driver->InitHW(name, model, &format));
    EXPECT_FALSE(driver->OpenHW());
    EXPECT_EQ(driver->StartHW(5000), 4096);
    driver->StopHW();
    driver->CloseHW();
    EXPECT_EQ(CallLog(), "InitHW;OpenHW;StartHW 5000;StopHW;CloseHW;");
}

TEST_F(BindingTest, DestroyingAStreamingBindingStopsTheLibraryFirst) {
    auto driver = LoadAcquisitionLibrary(ZUM_FAKE_ACQ_LIBRARY, console_);
    EXPECT_EQ(driver->StartHW(0), kSamplesPerBlock);
    driver.reset();
    EXPECT_EQ(CallLog(), "StartHW 0;StopHW;");
}

TEST_F(BindingTest, BlocksReachTheSinkUntilItIsWithdrawn) {
    RecordingSink sink;
    auto driver = LoadAcquisitionLibrary(ZUM_FAKE_ACQ_LIBRARY, console_);
    driver->SetCallbackTesk(&sink);
    // The library calls back on its own thread.
    std::thread library_thread([&] { EXPECT_EQ(deliver_(0x30, 0.25f, 9), 1); });
    library_thread.join();
    EXPECT_EQ(sink.blocks, 1);
    EXPECT_EQ(sink.last_status, 0x30);
    EXPECT_EQ(sink.last_count, 1);
    EXPECT_EQ(sink.last_offset, 2);
    EXPECT_EQ(sink.first_i, 0.25f);
    EXPECT_EQ(sink.first_marker, 9);

    driver->SetCallbackTesk(nullptr);  // the library keeps a callback; blocks are dropped
    EXPECT_EQ(deliver_(0, 0.0f, 0), 1);
    EXPECT_EQ(sink.blocks, 1);

    driver->SetCallbackTesk(&sink);
    driver.reset();  // the destroyed binding withdraws its sink too
    EXPECT_EQ(deliver_(0, 0.0f, 0), 1);
    EXPECT_EQ(sink.blocks, 1);
}

TEST_F(BindingTest, UnusableLibraryIsReportedAndFailsLikeInitHw) {
    struct Case {
        const char* path;
        std::string first_line_prefix;
    };
    const std::string missing_path = std::string(ZUM_FAKE_ACQ_LIBRARY) + ".absent";
    const Case cases[] = {
        {ZUM_FAKE_ACQ_LIBRARY_WITHOUT_CLOSEHW, std::string("Acquisition library ") +
                                                   ZUM_FAKE_ACQ_LIBRARY_WITHOUT_CLOSEHW +
                                                   ": missing entry point CloseHW\n"},
        {missing_path.c_str(), "Acquisition library " + missing_path + ": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The library's own log, when there is a library to keep one.
        platform::DynamicLibrary own(c.path);
        const auto own_reset = own.Function<FakeAcqResetFn>("FakeAcqReset");
        const auto own_log = own.Function<FakeAcqCallLogFn>("FakeAcqCallLog");
        if (own_reset != nullptr) own_reset(1, 1, kSamplesPerBlock);

        platform::Console console(platform::Console::Mode::kCapture);
        auto driver = LoadAcquisitionLibrary(c.path, console);
        IdentificationBlock identification;
        EXPECT_EQ(OpenAcquisitionDriver(*driver, nullptr, identification, console), 1);
        const std::string text = console.Captured();
        EXPECT_EQ(text.rfind(c.first_line_prefix, 0), 0u) << text;
        EXPECT_EQ(console.Count("\n"), 2u) << text;  // one line of its own, then the open's
        EXPECT_TRUE(text.ends_with("\nErrore InitHW\n")) << text;
        EXPECT_EQ(ReadHardwareInfoText(*driver), (std::array<char, kHardwareInfoTextBytes>{}));
        EXPECT_EQ(driver->StartHW(0), 0);
        driver->CloseHW();
        if (own_log != nullptr) {
            EXPECT_STREQ(own_log(), "");  // nothing of it was called
        }
    }
}

}  // namespace
}  // namespace zum::hardware
