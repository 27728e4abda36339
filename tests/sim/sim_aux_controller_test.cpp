// The simulated auxiliary controller reading the server's bytes as its firmware does: frames
// split across writes, bytes that begin no frame, a count its buffer cannot hold.
#include "sim/sim_aux_controller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/serial_port.h"

namespace zum::sim {
namespace {

using namespace std::chrono_literals;

TEST(SimAuxControllerTest, ResynchronisesOnBytesThatBeginNoFrame) {
    SimAuxController controller;
    ASSERT_EQ(controller.Start(), 0);
    std::unique_ptr<platform::SerialPort> port = platform::MakeSerialPort();
    ASSERT_EQ(port->Open(controller.PortPath()).outcome, platform::SerialOpenOutcome::kOpened);
    ASSERT_EQ(port->SetTimeouts({0, 0, 0, 0, 10000}), 0);

    // A frame type 4 in two writes; an unknown byte; a type 5 whose count is too large for
    // the controller's buffer (its type byte is skipped, then the count's bytes: 0xFF
    // begins nothing, the zeros begin nothing); then a valid type 3.
    const uint8_t first_half[] = {4, 10, 0};
    const uint8_t second_half[] = {0, 7};
    const uint8_t rest[] = {0x42, 5, 0xFF, 0, 0, 0, 3, 10};
    port->Write(first_half);
    ASSERT_TRUE(controller.WaitForBytes(3, 10s));  // the controller holds half a frame
    EXPECT_TRUE(controller.Frames().empty());
    port->Write(second_half);
    port->Write(rest);
    ASSERT_TRUE(controller.WaitForFrames(2, 10s));
    const std::vector<SimAuxFrame> frames = controller.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].type, 4);
    EXPECT_EQ(frames[0].payload, (std::vector<uint8_t>{10, 0, 0, 7}));
    EXPECT_EQ(frames[1].type, 3);
    EXPECT_EQ(controller.SkippedBytes(), 6u);
    EXPECT_FALSE(controller.LastFrame(1).has_value());
}

}  // namespace
}  // namespace zum::sim
