// The simulated GPIB adapter and signal generator: the command sequences a calibration sends,
// through the real serial-port layer on a pseudo-terminal, and the generator's SCPI forms.
#include "sim/sim_gpib_generator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "hardware/aux_serial_port.h"
#include "sim/sim_scpi_generator.h"

namespace zum::sim {
namespace {

using namespace std::chrono_literals;
using Route = SimGpibLine::Route;

// What the scene was told, call by call.
class RecordingScene final : public OutsideGeneratorControl {
  public:
    struct Call {
        bool on;
        double freq_hz;
        double level_dbuv;
    };
    void SetOutsideGenerator(bool on, double freq_hz, double level_dbuv) override {
        std::lock_guard<std::mutex> lock(CallsMutex);
        calls_.push_back({on, freq_hz, level_dbuv});
    }
    std::vector<Call> Calls() const {
        std::lock_guard<std::mutex> lock(CallsMutex);
        return calls_;
    }

  private:
    mutable std::mutex CallsMutex;  // guards calls_
    std::vector<Call> calls_;
};

// The generator port opened as a calibration start opens it: COM2 at 9600 baud.
class SimGpibGeneratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(generator.Start(), 0);
        names.Assign(2, generator.PortPath());
        ASSERT_EQ(layer.IntiSerialPort(port, 2, hardware::kGeneratorBaudRate), 0);
    }
    // Writes each command as the generator control does (one write each, CR LF) and waits
    // until the adapter has handled them all.
    void Send(const std::vector<std::string>& commands) {
        for (const std::string& command : commands) {
            const std::string line = command + "\r\n";
            ASSERT_TRUE(layer.WriteSerialPort(
                port, {reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
        }
        sent_ += commands.size();
        ASSERT_TRUE(generator.WaitForLines(sent_, 10s));
    }

    platform::Console console{platform::Console::Mode::kCapture};
    RecordingScene scene;
    SimGpibGenerator generator{&scene};
    hardware::SerialPortNames names;
    hardware::SerialPortLayer layer{names, console};
    hardware::SerialPortHandle port;
    size_t sent_ = 0;
};

TEST_F(SimGpibGeneratorTest, CalibrationSequenceSwitchesTheSceneTone) {
    platform::SerialLineSettings line;
    ASSERT_EQ(generator.PortLineSettings(line), 0);
    EXPECT_EQ(line.baud_rate, 9600u);

    // Attach for generator type 0, then the output at 100 MHz with a level of 97 dBuV.
    Send({"++addr 19", "++mode 0", "++mode 1", "++auto 0"});
    EXPECT_EQ(generator.AdapterAddress(), 19);
    EXPECT_TRUE(generator.AdapterIsController());
    EXPECT_TRUE(scene.Calls().empty());
    Send({"OUTP:STAT OFF", "FREQ:CW 100.000000MHZ", "POW:AMPL -10.000000", "OUTP:STAT ON"});
    std::vector<RecordingScene::Call> calls = scene.Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[2].on);
    EXPECT_TRUE(calls[3].on);
    EXPECT_DOUBLE_EQ(calls[3].freq_hz, 100.0e6);
    EXPECT_DOUBLE_EQ(calls[3].level_dbuv, 97.0);

    // A next calibration point, then the release.
    Send({"FREQ:CW 250.500000MHZ", "POW:AMPL -20.000000"});
    calls = scene.Calls();
    EXPECT_TRUE(calls.back().on);
    EXPECT_DOUBLE_EQ(calls.back().freq_hz, 250.5e6);
    EXPECT_DOUBLE_EQ(calls.back().level_dbuv, 87.0);
    Send({"OUTP:STAT OFF", "++loc", "++mode 0"});
    EXPECT_FALSE(scene.Calls().back().on);
    EXPECT_FALSE(generator.Output().on);

    const std::vector<SimGpibLine> lines = generator.Lines();
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[5].text, "FREQ:CW 100.000000MHZ");
    EXPECT_EQ(lines[5].route, Route::kGenerator);
    EXPECT_EQ(lines[11].route, Route::kAdapter);
    EXPECT_EQ(generator.GeneratorErrors(), 0u);
    EXPECT_EQ(console.Captured(), "");
}

// A generator at another address, or an adapter left a device, leaves the output alone.
TEST_F(SimGpibGeneratorTest, WrongAddressOrModeReachesNoGenerator) {
    Send({"++addr 2", "++mode 0", "++mode 1", "++auto 0", "OUTP:STAT ON"});
    EXPECT_EQ(generator.Lines().back().route, Route::kNoInstrument);
    Send({"++addr 19", "++mode 0", "OUTP:STAT ON"});
    EXPECT_EQ(generator.Lines().back().route, Route::kNotPassed);
    EXPECT_TRUE(scene.Calls().empty());
    EXPECT_FALSE(generator.Output().on);
}

// Lines end at CR, LF or both; an empty line is nothing; a line too long for the adapter is
// dropped without taking the next one with it.
TEST_F(SimGpibGeneratorTest, LineEnds) {
    const std::string bytes = "++addr 19\r++mode 1\n\r\n" + std::string(300, 'X') + "\nOUTP ON\r\n";
    ASSERT_TRUE(layer.WriteSerialPort(
        port, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
    ASSERT_TRUE(generator.WaitForLines(3, 10s));
    EXPECT_EQ(generator.LineTexts(),
              (std::vector<std::string>{"++addr 19", "++mode 1", "OUTP ON"}));
    EXPECT_TRUE(generator.Output().on);
}

// The adapter's own thread is held back far longer than the test takes; what the port wrote
// is handled by DrainWritten on the caller's thread, in order, before it returns.
TEST_F(SimGpibGeneratorTest, DrainWrittenHandlesWhatTheThreadHasNotTaken) {
    generator.SetThreadDelayForTest(std::chrono::milliseconds(500));
    const std::vector<std::string> commands = {"++addr 19", "++mode 1", "FREQ:CW 40.024000MHZ",
                                               "POW:AMPL -27.000000", "OUTP:STAT ON"};
    for (const std::string& command : commands) {
        const std::string line = command + "\r\n";
        ASSERT_TRUE(layer.WriteSerialPort(
            port, {reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
    }
    generator.DrainWritten();
    EXPECT_EQ(generator.LineTexts(), commands);
    const std::vector<RecordingScene::Call> calls = scene.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls.back().on);
    EXPECT_DOUBLE_EQ(calls.back().freq_hz, 40.024e6);
    EXPECT_DOUBLE_EQ(calls.back().level_dbuv, 80.0);
    // Nothing is handled twice once the thread gets round to the terminal.
    generator.DrainWritten();
    EXPECT_EQ(generator.LineTexts().size(), commands.size());
}

TEST(SimScpiGeneratorTest, CommandForms) {
    struct Case {
        const char* line;
        bool on;
        double freq_hz;
        double level_dbm;
        uint32_t errors;
    };
    // Each case starts from the generator's reset state (off, 1 GHz, -100 dBm).
    const Case cases[] = {
        {"OUTP:STAT ON", true, 1e9, -100, 0},
        {":OUTPUT:STATE 1", true, 1e9, -100, 0},
        {"outp on", true, 1e9, -100, 0},
        {"SOUR:FREQ:CW 30.5 MHz", false, 30.5e6, -100, 0},
        {"FREQUENCY:FIXED 2GHZ", false, 2e9, -100, 0},
        {"FREQ 150000", false, 150e3, -100, 0},
        {"FREQ:CW 12.5KHZ", false, 12.5e3, -100, 0},
        {"SOURCE:POWER:LEVEL:IMMEDIATE:AMPLITUDE -33.25DBM", false, 1e9, -33.25, 0},
        {"POW +5", false, 1e9, 5, 0},
        {"FREQ:CW 100.000000MHZ;POW:AMPL -10.000000;OUTP:STAT ON", true, 100e6, -10, 0},
        {"FREQ:CW?", false, 1e9, -100, 0},
        // Not understood, or out of the instrument's range: nothing changes.
        {"OUTP:STAT MAYBE", false, 1e9, -100, 1},
        {"FREQ:CW 100000000MHZ", false, 1e9, -100, 1},
        {"FREQ:CW 100 MV", false, 1e9, -100, 1},
        {"POW:AMPL 30", false, 1e9, -100, 1},
        {"POW:AMPL -10 W", false, 1e9, -100, 1},
        {"FREQ:STAT ON", false, 1e9, -100, 1},
        {"*TRG", false, 1e9, -100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SimScpiGenerator generator;
        generator.Execute(c.line);
        EXPECT_EQ(generator.output().on, c.on);
        EXPECT_DOUBLE_EQ(generator.output().freq_hz, c.freq_hz);
        EXPECT_DOUBLE_EQ(generator.output().level_dbm, c.level_dbm);
        EXPECT_EQ(generator.errors(), c.errors);
    }

    SimScpiGenerator generator;
    generator.Execute("FREQ 5MHZ;OUTP ON;BAD");
    EXPECT_TRUE(generator.output().on);
    EXPECT_EQ(generator.errors(), 1u);
    generator.Execute("*RST;*CLS");
    EXPECT_FALSE(generator.output().on);
    EXPECT_DOUBLE_EQ(generator.output().freq_hz, 1e9);
    EXPECT_EQ(generator.errors(), 0u);
}

}  // namespace
}  // namespace zum::sim
