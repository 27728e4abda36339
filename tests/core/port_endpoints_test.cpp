// The far ends chosen by serial.COMn and pipe.path: each device simulated or real on its own.
#include "core/port_endpoints.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/local_pipe.h"

namespace zum::core {
namespace {

using namespace std::chrono_literals;

TEST(PortEndpointsTest, EachSerialPortByItsSetting) {
    platform::Console console(platform::Console::Mode::kCapture);
    const std::map<int, std::string> settings{{1, "sim"}, {2, "sim"}, {3, "/dev/ttyUSB0"}, {4, ""}};
    SerialEndpoints endpoints(settings, nullptr, console);
    ASSERT_NE(endpoints.aux_controller(), nullptr);
    ASSERT_NE(endpoints.gpib_generator(2), nullptr);
    EXPECT_EQ(endpoints.gpib_generator(1), nullptr);
    EXPECT_EQ(endpoints.gpib_generator(3), nullptr);
    const hardware::SerialPortNames& names = endpoints.names();
    EXPECT_EQ(names.DevicePath("\\\\.\\COM1"), endpoints.aux_controller()->PortPath());
    EXPECT_EQ(names.DevicePath("\\\\.\\COM2"), endpoints.gpib_generator(2)->PortPath());
    EXPECT_EQ(names.DevicePath("\\\\.\\COM3"), "/dev/ttyUSB0");
    EXPECT_EQ(names.DevicePath("\\\\.\\COM4"), "");
    EXPECT_EQ(console.Captured(), "");

    // The server's port layer reaches the simulated controller through these names.
    hardware::SerialPortLayer layer(names, console);
    hardware::AuxSerialPort aux(layer);
    ASSERT_EQ(aux.Open(), 0);
    EXPECT_TRUE(aux.SendTrackingByte(10));
    ASSERT_TRUE(endpoints.aux_controller()->WaitForFrames(1, 10s));
    EXPECT_EQ(endpoints.aux_controller()->LastFrame(hardware::kAuxFrameTrackingByte)->payload,
              std::vector<uint8_t>{10});

    // A real controller on COM1 instead: no simulated one is started.
    SerialEndpoints real({{1, "/dev/ttyS0"}}, nullptr, console);
    EXPECT_EQ(real.aux_controller(), nullptr);
    EXPECT_EQ(real.names().DevicePath("\\\\.\\COM1"), "/dev/ttyS0");
}

TEST(PortEndpointsTest, PipeBySetting) {
    platform::Console console(platform::Console::Mode::kCapture);
    std::string simulated_path;
    {
        PipeEndpoint simulated("sim", console);
        ASSERT_NE(simulated.system_service(), nullptr);
        simulated_path = simulated.path();
        platform::LocalPipe pipe;
        EXPECT_EQ(pipe.Open(simulated_path), 0);
    }
    // The private directory goes with the service.
    platform::LocalPipe pipe;
    EXPECT_EQ(pipe.Open(simulated_path), ENOENT);

    PipeEndpoint real("/run/zum7700/GetCpuTempPipeCmd", console);
    EXPECT_EQ(real.system_service(), nullptr);
    EXPECT_EQ(real.path(), "/run/zum7700/GetCpuTempPipeCmd");
    EXPECT_EQ(console.Captured(), "");
}

}  // namespace
}  // namespace zum::core
