// The serial-port layer (IntiSerialPort, WriteSerialPort, ReadSerialPort) and the auxiliary
// controller's port, against the simulated controller on a real pseudo-terminal and against
// a port that fails at a chosen step.
#include "hardware/aux_serial_port.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_aux_controller.h"

namespace zum::hardware {
namespace {

using namespace std::chrono_literals;
using platform::Console;

constexpr auto kGenerous = 10s;

// A port whose set-up fails at one step; it records whether it was closed.
class StepFailingPort final : public platform::SerialPort {
  public:
    enum class Step {
        kNone,
        kOpenNotFound,
        kOpenFailed,
        kGetState,
        kSetState,
        kTimeouts,
        kWriteTimesOut,  // opens; every write ends at its time-out one byte short
    };
    StepFailingPort(Step fail_at, bool& closed) : fail_at_(fail_at), closed_(closed) {}

    platform::SerialOpenResult Open(const std::string&) override {
        if (fail_at_ == Step::kOpenNotFound)
            return {platform::SerialOpenOutcome::kNotFound, ENOENT};
        if (fail_at_ == Step::kOpenFailed) return {platform::SerialOpenOutcome::kFailed, EBUSY};
        open_ = true;
        return {platform::SerialOpenOutcome::kOpened, 0};
    }
    bool IsOpen() const override { return open_; }
    int ReadLineSettings(platform::SerialLineSettings&) override {
        return fail_at_ == Step::kGetState ? ENOTTY : 0;
    }
    int WriteLineSettings(const platform::SerialLineSettings&) override {
        return fail_at_ == Step::kSetState ? EINVAL : 0;
    }
    int SetTimeouts(const platform::SerialTimeouts&) override {
        return fail_at_ == Step::kTimeouts ? EIO : 0;
    }
    platform::SerialIoResult Write(std::span<const uint8_t> bytes) override {
        if (fail_at_ == Step::kWriteTimesOut) {
            return {platform::SerialIoOutcome::kTimedOut, bytes.size() - 1, 0};
        }
        return {platform::SerialIoOutcome::kDone, bytes.size(), 0};
    }
    platform::SerialIoResult Read(std::span<uint8_t>) override {
        return {platform::SerialIoOutcome::kTimedOut, 0, 0};
    }
    void Close() override {
        open_ = false;
        closed_ = true;
    }

  private:
    Step fail_at_;
    bool& closed_;
    bool open_ = false;
};

TEST(IntiSerialPortTest, EveryResultCodeAndText) {
    using Step = StepFailingPort::Step;
    struct Case {
        Step fail_at;
        int result;
        const char* text;
        bool closed;
    };
    const Case cases[] = {
        {Step::kOpenNotFound, -1, "Serial Port not found!\n", false},
        {Step::kOpenFailed, -2, "IntiSerialPort Open error\n", false},
        {Step::kGetState, -3, "IntiSerialPort getting state error\n", true},
        {Step::kSetState, -4, "IntiSerialPort setting state error\n", true},
        {Step::kTimeouts, -5, "IntiSerialPort setting timeout error\n", true},
        {Step::kNone, 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        Console console(Console::Mode::kCapture);
        SerialPortNames names;
        names.Assign(4, "/dev/anything");
        bool closed = false;
        SerialPortLayer layer(names, console,
                              [&] { return std::make_unique<StepFailingPort>(c.fail_at, closed); });
        SerialPortHandle handle;
        EXPECT_EQ(layer.IntiSerialPort(handle, 4, 9600), c.result);
        EXPECT_EQ(console.Captured(), c.text);
        EXPECT_EQ(closed, c.closed);
        EXPECT_EQ(handle.Valid(), c.result == 0);
    }
}

// A frame cut short by the write time-out is a failed write: the controller would read its
// missing bytes from the next frame.
TEST(WriteSerialPortTest, FrameCutShortByTheTimeOutIsAnError) {
    Console console(Console::Mode::kCapture);
    SerialPortNames names;
    names.Assign(1, "/dev/anything");
    bool closed = false;
    SerialPortLayer layer(names, console, [&] {
        return std::make_unique<StepFailingPort>(StepFailingPort::Step::kWriteTimesOut, closed);
    });
    AuxSerialPort aux(layer);
    ASSERT_EQ(aux.Open(), 0);
    EXPECT_FALSE(aux.SendTrackingByte(10));
    EXPECT_EQ(console.Captured(), "WriteSerialPort error\n");
}

TEST(SerialPortNamesTest, OnlyComNamesOfAssignedPortsLeadToADevice) {
    SerialPortNames names;
    names.Assign(1, "/dev/pts/7");
    names.Assign(2, "");
    EXPECT_EQ(names.DevicePath("\\\\.\\COM1"), "/dev/pts/7");
    for (const char* name : {"\\\\.\\COM2", "\\\\.\\COM3", "\\\\.\\COM", "\\\\.\\COM-1",
                             "\\\\.\\COM+1", "\\\\.\\COM1x", "COM1", "\\\\.\\pipe\\COM1"}) {
        EXPECT_EQ(names.DevicePath(name), "") << name;
    }
}

// The layer on a real pseudo-terminal with the simulated controller at its far end.
class AuxSerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(controller.Start(), 0);
        names.Assign(1, controller.PortPath());
    }

    Console console{Console::Mode::kCapture};
    sim::SimAuxController controller;
    SerialPortNames names;
    SerialPortLayer layer{names, console};
    AuxSerialPort aux{layer};
};

TEST_F(AuxSerialPortTest, OpensComOneAtItsRateAndSendsWholeFrames) {
    ASSERT_EQ(aux.Open(), 0);
    EXPECT_TRUE(aux.IsOpen());
    platform::SerialLineSettings line;
    ASSERT_EQ(controller.PortLineSettings(line), 0);
    EXPECT_EQ(line.baud_rate, 115200u);
    EXPECT_EQ(line.data_bits, 8);
    EXPECT_EQ(line.parity, platform::SerialParity::kNone);
    EXPECT_EQ(line.stop_bits, 1);

    const uint8_t record[kNetworkRecordBytes] = {10, 0, 0, 2, 255, 0, 0, 0, 10, 0, 0, 1, 0, 1};
    const uint8_t address[kClientAddressBytes] = {127, 0, 0, 1};
    const std::string text = "CPU 45.0C ok";
    EXPECT_TRUE(aux.WriteNetworkRecordFrame(record));
    EXPECT_TRUE(aux.SendTrackingByte(2));
    EXPECT_TRUE(aux.WriteClientAddressFrame(address));
    EXPECT_TRUE(
        aux.WriteSystemValuesFrame({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));

    ASSERT_TRUE(controller.WaitForFrames(4, kGenerous));
    const std::vector<sim::SimAuxFrame> frames = controller.Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].type, 1);
    EXPECT_EQ(frames[0].payload, std::vector<uint8_t>(std::begin(record), std::end(record)));
    EXPECT_EQ(frames[1].type, 3);
    EXPECT_EQ(frames[1].payload, std::vector<uint8_t>{2});
    EXPECT_EQ(frames[2].type, 4);
    EXPECT_EQ(frames[2].payload, (std::vector<uint8_t>{127, 0, 0, 1}));
    EXPECT_EQ(frames[3].type, 5);
    EXPECT_EQ(std::string(frames[3].payload.begin(), frames[3].payload.end()), text);
    EXPECT_EQ(controller.SkippedBytes(), 0u);
    EXPECT_EQ(console.Captured(), "");
}

// The reads PollAuxSerial and ApplyNetworkRecord make: one type byte, then 14 bytes; a
// read in which nothing (or too little) comes returns what came, without a message.
TEST_F(AuxSerialPortTest, ReadsControllerFramesAndTimesOutQuietly) {
    ASSERT_EQ(aux.Open(), 0);
    uint8_t type[1] = {};
    EXPECT_EQ(aux.Read(type), 0);

    ASSERT_TRUE(controller.SendNetworkQuery());
    EXPECT_EQ(aux.Read(type), 1);
    EXPECT_EQ(type[0], kAuxFrameNetworkQuery);

    const uint8_t record[kNetworkRecordBytes] = {192, 168, 1, 10, 255, 255, 255,
                                                 0,   0,   0, 0,  0,   1,   1};
    ASSERT_TRUE(controller.SendNetworkSettings(record));
    EXPECT_EQ(aux.Read(type), 1);
    EXPECT_EQ(type[0], kAuxFrameApplyNetwork);
    uint8_t payload[kNetworkRecordBytes] = {};
    EXPECT_EQ(aux.Read(payload), static_cast<int32_t>(kNetworkRecordBytes));
    EXPECT_EQ(std::vector<uint8_t>(std::begin(payload), std::end(payload)),
              std::vector<uint8_t>(std::begin(record), std::end(record)));

    const uint8_t incomplete[] = {kAuxFrameApplyNetwork, 192, 168, 1};
    ASSERT_TRUE(controller.SendBytes(incomplete));
    EXPECT_EQ(aux.Read(type), 1);
    EXPECT_EQ(aux.Read(payload), 3);
    EXPECT_EQ(console.Captured(), "");
}

// COM1 missing: start-up goes on, and every frame and read prints its message.
TEST_F(AuxSerialPortTest, MissingPortPrintsOnEveryFrame) {
    names.Assign(1, "/dev/zum7700-no-such-port");
    EXPECT_EQ(aux.Open(), kSerialPortNotFound);
    EXPECT_FALSE(aux.IsOpen());
    EXPECT_FALSE(aux.SendTrackingByte(2));
    EXPECT_FALSE(aux.SendTrackingByte(10));
    uint8_t type[1];
    EXPECT_EQ(aux.Read(type), -1);
    EXPECT_EQ(console.Captured(),
              "Serial Port not found!\nWriteSerialPort error\nWriteSerialPort error\n"
              "ReadSerialPort error\n");
    names.Assign(1, "");
    console.ClearCaptured();
    EXPECT_EQ(aux.Open(), kSerialPortNotFound);
    EXPECT_EQ(console.Captured(), "Serial Port not found!\n");
}

// A controller that goes away (unplugged): writes and reads fail with their messages.
TEST_F(AuxSerialPortTest, ControllerGoneFailsWritesAndReads) {
    ASSERT_EQ(aux.Open(), 0);
    controller.HangUp();
    EXPECT_FALSE(aux.SendTrackingByte(2));
    uint8_t type[1];
    EXPECT_EQ(aux.Read(type), -1);
    EXPECT_EQ(console.Captured(), "WriteSerialPort error\nReadSerialPort error\n");
}

// The real failures of the set-up steps that a device can cause.
TEST_F(AuxSerialPortTest, RealSetUpFailures) {
    SerialPortHandle first;
    SerialPortHandle second;
    ASSERT_EQ(layer.IntiSerialPort(first, 1, kAuxBaudRate), 0);
    EXPECT_EQ(layer.IntiSerialPort(second, 1, kAuxBaudRate), kSerialPortOpenError);
    EXPECT_FALSE(second.Valid());
    // The same handle opened again (a second calibration start): the old port is let go
    // first, so the device is not kept from itself.
    EXPECT_EQ(layer.IntiSerialPort(first, 1, kAuxBaudRate), 0);
    layer.CloseSerialPort(first);
    EXPECT_FALSE(first.Valid());
    EXPECT_EQ(layer.IntiSerialPort(first, 1, 12345), kSerialPortSetStateError);
    EXPECT_FALSE(first.Valid());

    names.Assign(9, "/dev/null");
    EXPECT_EQ(layer.IntiSerialPort(second, 9, kGeneratorBaudRate), kSerialPortGetStateError);
    EXPECT_FALSE(second.Valid());
    EXPECT_EQ(console.Captured(),
              "IntiSerialPort Open error\nIntiSerialPort setting state error\n"
              "IntiSerialPort getting state error\n");
}

// Frames from the main loop and from the tuning thread share the one frame buffer; the port's
// lock keeps each frame whole.
TEST_F(AuxSerialPortTest, ConcurrentWritersNeverMixFrames) {
    ASSERT_EQ(aux.Open(), 0);
    constexpr int kFramesEach = 200;
    std::thread tuning([&] {
        for (int i = 0; i < kFramesEach; ++i) aux.SendTrackingByte(i % 2 == 0 ? 10 : 2);
    });
    const std::string text = "system values text of some length";
    for (int i = 0; i < kFramesEach; ++i) {
        aux.WriteSystemValuesFrame({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }
    tuning.join();
    ASSERT_TRUE(controller.WaitForFrames(2 * kFramesEach, kGenerous));
    EXPECT_EQ(controller.SkippedBytes(), 0u);
    for (const sim::SimAuxFrame& frame : controller.Frames()) {
        if (frame.type == kAuxFrameSystemValues) {
            EXPECT_EQ(std::string(frame.payload.begin(), frame.payload.end()), text);
        } else {
            ASSERT_EQ(frame.type, kAuxFrameTrackingByte);
            EXPECT_TRUE(frame.payload[0] == 10 || frame.payload[0] == 2);
        }
    }
    EXPECT_EQ(console.Captured(), "");
}

}  // namespace
}  // namespace zum::hardware
