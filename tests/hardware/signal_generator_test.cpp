// The outside signal generator over the GPIB adapter: the exact command texts and waits of
// each operation for both generator types, the silence while the port is closed, write
// failures that do not stop a sequence, and a calibration cycle against the simulated adapter
// and generator on a real pseudo-terminal.
#include "hardware/signal_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "receiver_control_fixture.h"
#include "sim/sim_gpib_generator.h"

namespace zum::hardware {
namespace {

using namespace std::chrono_literals;
using platform::Console;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr auto kGenerous = 10s;
constexpr int kAdapterComPort = 5;

// What reached the adapter's port and the waits, in order: "write <text>" with the bytes of
// one write exactly as written (CR and LF included), "sleep <ms>".
using EventLog = std::vector<std::string>;

class RecordingSleeper final : public platform::Sleeper {
  public:
    explicit RecordingSleeper(EventLog& log) : log_(log) {}
    void SleepMs(uint32_t duration_ms) override {
        log_.push_back("sleep " + std::to_string(duration_ms));
    }

  private:
    EventLog& log_;
};

// A port that opens and records each write; `fail_writes` makes every write fail.
class RecordingPort final : public platform::SerialPort {
  public:
    RecordingPort(EventLog& log, bool fail_writes) : log_(log), fail_writes_(fail_writes) {}
    platform::SerialOpenResult Open(const std::string&) override {
        open_ = true;
        return {platform::SerialOpenOutcome::kOpened, 0};
    }
    bool IsOpen() const override { return open_; }
    int ReadLineSettings(platform::SerialLineSettings&) override { return 0; }
    int WriteLineSettings(const platform::SerialLineSettings& settings) override {
        baud_rate = settings.baud_rate;
        return 0;
    }
    int SetTimeouts(const platform::SerialTimeouts&) override { return 0; }
    platform::SerialIoResult Write(std::span<const uint8_t> bytes) override {
        log_.push_back("write " + std::string(bytes.begin(), bytes.end()));
        if (fail_writes_) return {platform::SerialIoOutcome::kFailed, 0, EIO};
        return {platform::SerialIoOutcome::kDone, bytes.size(), 0};
    }
    platform::SerialIoResult Read(std::span<uint8_t>) override {
        return {platform::SerialIoOutcome::kTimedOut, 0, 0};
    }
    void Close() override { open_ = false; }

    uint32_t baud_rate = 0;

  private:
    EventLog& log_;
    bool fail_writes_;
    bool open_ = false;
};

class SignalGeneratorTextTest : public ::testing::Test {
  protected:
    SignalGeneratorTextTest() {
        names.Assign(kAdapterComPort, "/dev/gpib-adapter");
        params.GeneratorComPort = kAdapterComPort;
    }
    // Opens the adapter's port and forgets the open from the log.
    void Open() {
        ASSERT_EQ(generator.OpenPort(), 0);
        ASSERT_TRUE(generator.PortOpen());
        log.clear();
    }

    EventLog log;
    bool fail_writes = false;
    Console console{Console::Mode::kCapture};
    SerialPortNames names;
    RecordingPort* port = nullptr;  // the port of the last open
    SerialPortLayer layer{names, console, [this] {
                              auto made = std::make_unique<RecordingPort>(log, fail_writes);
                              port = made.get();
                              return made;
                          }};
    store::GeneralParams params;
    RecordingSleeper sleeper{log};
    SignalGenerator generator{layer, params, sleeper};
};

// Every operation for each generator type: texts, order and waits. 100 MHz at a level of
// 97 dBuV goes out as FREQ:CW 100.000000MHZ and POW:AMPL -10.000000.
TEST_F(SignalGeneratorTextTest, EachOperationSendsItsTextsAndWaitsByGeneratorType) {
    using Operation = std::function<void(SignalGenerator&)>;
    const Operation attach = [](SignalGenerator& g) { g.GenAttach(); };
    const Operation output = [](SignalGenerator& g) { g.GenSetOutput(100000000, 100000000); };
    const Operation frequency_level = [](SignalGenerator& g) { g.GenSetFrequencyLevel(100000000); };
    const Operation release = [](SignalGenerator& g) { g.GenRelease(); };
    struct Case {
        const char* name;
        uint8_t generator_type;
        Operation operation;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"attach type 0",
         0,
         attach,
         {"write ++addr 19\r\n", "sleep 50", "write ++mode 0\r\n", "sleep 50", "write ++mode 1\r\n",
          "sleep 50", "write ++auto 0\r\n", "sleep 50"}},
        {"attach type 1",
         1,
         attach,
         {"write ++addr 2\r\n", "sleep 50", "write ++mode 0\r\n", "sleep 50", "write ++mode 1\r\n",
          "sleep 50", "write ++auto 0\r\n", "sleep 50"}},
        // An unknown model: no address command, its wait all the same.
        {"attach type 7",
         7,
         attach,
         {"sleep 50", "write ++mode 0\r\n", "sleep 50", "write ++mode 1\r\n", "sleep 50",
          "write ++auto 0\r\n", "sleep 50"}},
        {"output type 0",
         0,
         output,
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write FREQ:CW 100.000000MHZ\r\n", "sleep 50",
          "write POW:AMPL -10.000000\r\n", "sleep 50", "write OUTP:STAT ON\r\n", "sleep 50"}},
        {"output type 1",
         1,
         output,
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write FREQ:CW 100.000000MHZ\r\n", "sleep 50",
          "write POW:AMPL -10.000000\r\n", "sleep 50", "write OUTP:STAT ON\r\n", "sleep 50",
          "sleep 100"}},
        // Received below 30 MHz the tracking DDS calibrates: the outside generator is only
        // switched off, never on at the slice's first bin.
        {"output received below 30 MHz",
         0,
         [](SignalGenerator& g) { g.GenSetOutput(29999999, 29999999); },
         {"write OUTP:STAT OFF\r\n", "sleep 50"}},
        {"output received at 30 MHz",
         0,
         [](SignalGenerator& g) { g.GenSetOutput(30000000, 30000000); },
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write FREQ:CW 30.000000MHZ\r\n", "sleep 50",
          "write POW:AMPL -10.000000\r\n", "sleep 50", "write OUTP:STAT ON\r\n", "sleep 50"}},
        // A slice centred on 30 MHz is received on the conversion path: its first bin, below
        // 30 MHz, comes from the outside generator.
        {"output below 30 MHz received at 30 MHz",
         0,
         [](SignalGenerator& g) { g.GenSetOutput(27480000, 30000000); },
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write FREQ:CW 27.480000MHZ\r\n", "sleep 50",
          "write POW:AMPL -10.000000\r\n", "sleep 50", "write OUTP:STAT ON\r\n", "sleep 50"}},
        {"frequency and level type 0",
         0,
         frequency_level,
         {"write FREQ:CW 100.000000MHZ\r\n", "sleep 50", "write POW:AMPL -10.000000\r\n",
          "sleep 50", "sleep 50"}},
        {"frequency and level type 1",
         1,
         frequency_level,
         {"write FREQ:CW 100.000000MHZ\r\n", "sleep 50", "write POW:AMPL -10.000000\r\n",
          "sleep 50", "sleep 50"}},
        {"release type 0",
         0,
         release,
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write ++loc\r\n", "sleep 50",
          "write ++mode 0\r\n", "sleep 50"}},
        {"release type 1",
         1,
         release,
         {"write OUTP:STAT OFF\r\n", "sleep 50", "write ++loc\r\n", "sleep 50",
          "write ++mode 0\r\n", "sleep 50"}},
    };
    generator.SetOutsideGeneratorLevel(97.0f);
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        params.GeneratorType = c.generator_type;
        log.clear();
        c.operation(generator);
        EXPECT_THAT(log, ElementsAreArray(c.events));
    }
    EXPECT_EQ(port->baud_rate, 9600u);
    EXPECT_EQ(console.Captured(), "");
}

// Six decimals for the frequency in MHz and for the level in dBm; the level is formed in
// single precision, as the instrument PC forms it.
TEST_F(SignalGeneratorTextTest, FrequencyAndLevelTexts) {
    struct Case {
        uint64_t freq_hz;
        float level_dbuv;
        const char* freq_text;
        const char* level_text;
    };
    const Case cases[] = {
        {100000000, 97.0f, "FREQ:CW 100.000000MHZ\r\n", "POW:AMPL -10.000000\r\n"},
        {30000001, 107.0f, "FREQ:CW 30.000001MHZ\r\n", "POW:AMPL 0.000000\r\n"},
        {1234567891, 120.5f, "FREQ:CW 1234.567891MHZ\r\n", "POW:AMPL 13.500000\r\n"},
        {9000, -0.1f, "FREQ:CW 0.009000MHZ\r\n", "POW:AMPL -107.099998\r\n"},
        {6000000000, 0.0f, "FREQ:CW 6000.000000MHZ\r\n", "POW:AMPL -107.000000\r\n"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        generator.SetOutsideGeneratorLevel(c.level_dbuv);
        log.clear();
        generator.GenSetFrequencyLevel(c.freq_hz);
        EXPECT_THAT(log, ElementsAre(std::string("write ") + c.freq_text, "sleep 50",
                                     std::string("write ") + c.level_text, "sleep 50", "sleep 50"));
    }
}

// Outside a calibration sweep the tunings' calls do nothing at all: no byte, no wait, no
// line; neither before the port was opened, after an open that failed, nor after the close.
TEST_F(SignalGeneratorTextTest, ClosedPortIsSilent) {
    const auto every_operation = [&] {
        generator.GenAttach();
        generator.GenSetOutput(100000000, 100000000);
        generator.GenSetFrequencyLevel(100000000);
        generator.GenRelease();
    };
    every_operation();
    EXPECT_THAT(log, IsEmpty());

    params.GeneratorComPort = 9;  // no adapter there
    EXPECT_EQ(generator.OpenPort(), kSerialPortNotFound);
    EXPECT_FALSE(generator.PortOpen());
    every_operation();
    EXPECT_THAT(log, IsEmpty());
    EXPECT_EQ(console.Captured(), "Serial Port not found!\n");

    params.GeneratorComPort = kAdapterComPort;
    Open();
    generator.ClosePort();
    EXPECT_FALSE(generator.PortOpen());
    every_operation();
    EXPECT_THAT(log, IsEmpty());
    generator.ClosePort();  // closing a closed port is harmless
    EXPECT_EQ(console.Captured(), "Serial Port not found!\n");
}

// A failed write is printed; the sequence and its waits go on, nothing is retried.
TEST_F(SignalGeneratorTextTest, FailedWritesArePrintedAndTheSequenceGoesOn) {
    fail_writes = true;
    generator.SetOutsideGeneratorLevel(97.0f);
    Open();
    generator.GenSetOutput(100000000, 100000000);
    EXPECT_THAT(
        log, ElementsAre("write OUTP:STAT OFF\r\n", "sleep 50", "write FREQ:CW 100.000000MHZ\r\n",
                         "sleep 50", "write POW:AMPL -10.000000\r\n", "sleep 50",
                         "write OUTP:STAT ON\r\n", "sleep 50"));
    EXPECT_EQ(console.Captured(),
              "WriteSerialPort error\nWriteSerialPort error\nWriteSerialPort error\n"
              "WriteSerialPort error\n");
}

// A whole calibration cycle against the simulated adapter and generator: the port at
// 9600 baud 8N1, the commands reach the generator at its address and set its output, the
// release hands it back, and nothing goes out once the port is closed.
class SignalGeneratorSimTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_EQ(adapter.Start(), 0);
        names.Assign(kAdapterComPort, adapter.PortPath());
        params.GeneratorComPort = kAdapterComPort;
        params.GeneratorType = static_cast<uint8_t>(GetParam());
    }
    // The lines received since `from`, with where they went.
    std::vector<std::string> LinesFrom(size_t from) const {
        std::vector<std::string> texts;
        const std::vector<sim::SimGpibLine> lines = adapter.Lines();
        for (size_t i = from; i < lines.size(); ++i) {
            const bool to_generator = lines[i].route == sim::SimGpibLine::Route::kGenerator;
            texts.push_back((to_generator ? "gen " : "adapter ") + lines[i].text);
        }
        return texts;
    }

    Console console{Console::Mode::kCapture};
    sim::SimGpibGenerator adapter{
        nullptr, sim::SimGpibConfig{
                     GetParam() == 1 ? kGeneratorType1Address : kGeneratorType0Address, 0, false}};
    SerialPortNames names;
    SerialPortLayer layer{names, console};
    store::GeneralParams params;
    platform::InstantSleeper sleeper;
    SignalGenerator generator{layer, params, sleeper};
};

TEST_P(SignalGeneratorSimTest, CalibrationCycleDrivesTheGenerator) {
    const std::string address = GetParam() == 1 ? "2" : "19";
    generator.SetOutsideGeneratorLevel(97.0f);
    ASSERT_EQ(generator.OpenPort(), 0);
    platform::SerialLineSettings line;
    ASSERT_EQ(adapter.PortLineSettings(line), 0);
    EXPECT_EQ(line.baud_rate, 9600u);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_EQ(line.parity, platform::SerialParity::kNone);
    EXPECT_EQ(line.stop_bits, 1);

    generator.GenAttach();
    generator.GenSetOutput(100000000, 100000000);
    ASSERT_TRUE(adapter.WaitForLines(8, kGenerous));
    EXPECT_THAT(LinesFrom(0),
                ElementsAre("adapter ++addr " + address, "adapter ++mode 0", "adapter ++mode 1",
                            "adapter ++auto 0", "gen OUTP:STAT OFF", "gen FREQ:CW 100.000000MHZ",
                            "gen POW:AMPL -10.000000", "gen OUTP:STAT ON"));
    sim::SimGeneratorOutput output = adapter.Output();
    EXPECT_TRUE(output.on);
    EXPECT_DOUBLE_EQ(output.freq_hz, 100e6);
    EXPECT_DOUBLE_EQ(output.level_dbm, -10.0);

    generator.SetOutsideGeneratorLevel(87.0f);
    generator.GenSetFrequencyLevel(250000000);
    generator.GenRelease();
    ASSERT_TRUE(adapter.WaitForLines(13, kGenerous));
    EXPECT_THAT(LinesFrom(8),
                ElementsAre("gen FREQ:CW 250.000000MHZ", "gen POW:AMPL -20.000000",
                            "gen OUTP:STAT OFF", "adapter ++loc", "adapter ++mode 0"));
    output = adapter.Output();
    EXPECT_FALSE(output.on);
    EXPECT_DOUBLE_EQ(output.freq_hz, 250e6);
    EXPECT_DOUBLE_EQ(output.level_dbm, -20.0);
    EXPECT_FALSE(adapter.AdapterIsController());
    EXPECT_EQ(adapter.GeneratorErrors(), 0u);
    // 200 + 200 (+100 for type 1) + 150 + 150 ms.
    EXPECT_EQ(sleeper.TotalRequestedMs(), GetParam() == 1 ? 800u : 700u);

    // Closed: the tunings send nothing. The next calibration's attach is the next thing the
    // adapter hears.
    generator.ClosePort();
    generator.GenSetOutput(300000000, 300000000);
    generator.GenSetFrequencyLevel(300000000);
    ASSERT_EQ(generator.OpenPort(), 0);
    generator.GenAttach();
    ASSERT_TRUE(adapter.WaitForLines(17, kGenerous));
    EXPECT_THAT(LinesFrom(13), ElementsAre("adapter ++addr " + address, "adapter ++mode 0",
                                           "adapter ++mode 1", "adapter ++auto 0"));
    EXPECT_EQ(console.Captured(), "");
}

INSTANTIATE_TEST_SUITE_P(GeneratorTypes, SignalGeneratorSimTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& param_info) {
                             return "Type" + std::to_string(param_info.param);
                         });

// A tracking packet for a receive frequency above 30 MHz sets the outside generator to the
// generator frequency at the calibration level, through this generator.
class TrackingToOutsideGeneratorTest : public testing::ReceiverControlTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(adapter.Start(), 0);
        names.Assign(kAdapterComPort, adapter.PortPath());
        params.GeneratorComPort = kAdapterComPort;
    }

    sim::SimGpibGenerator adapter{nullptr};
    SerialPortNames names;
    SerialPortLayer layer{names, console};
    platform::InstantSleeper instant;
    SignalGenerator outside{layer, params, instant};
    TrackingGenerator tracking_outside{record, outside, tracking_cal, console};
};

TEST_F(TrackingToOutsideGeneratorTest, AboveThirtyMegahertzTheOutsideGeneratorFollows) {
    outside.SetOutsideGeneratorLevel(100.0f);
    ASSERT_EQ(outside.OpenPort(), 0);
    outside.GenAttach();
    tracking_outside.Settings().GeneratorOn = 1;
    tracking_outside.BuildTrackingPacket(150000000, 150000000, -30.0f);
    ASSERT_TRUE(adapter.WaitForLines(6, kGenerous));
    EXPECT_THAT(adapter.LineTexts(), ElementsAre("++addr 19", "++mode 0", "++mode 1", "++auto 0",
                                                 "FREQ:CW 150.000000MHZ", "POW:AMPL -7.000000"));
    EXPECT_DOUBLE_EQ(adapter.Output().freq_hz, 150e6);
    EXPECT_DOUBLE_EQ(adapter.Output().level_dbm, -7.0);
    EXPECT_EQ(console.Captured(), "");
}

}  // namespace
}  // namespace zum::hardware
