// The frames the simulated auxiliary controller has received, read up to a marker.
//
// Sends a tracking-byte frame (type 3, 0x5A) after the frames under test and waits until the
// controller has it: nothing sent before it can still be on its way. Returns every frame
// before the marker, each as `describe` writes it. Used by the auxiliary-port poll tests and
// the network and system-parameter tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hardware/aux_frames.h"
#include "hardware/aux_serial_port.h"
#include "sim/sim_aux_controller.h"

namespace zum::testing {

template <typename Describe>
std::vector<std::string> FramesThroughMarker(hardware::AuxSerialPort& aux,
                                             sim::SimAuxController& controller,
                                             std::chrono::seconds timeout, Describe describe) {
    constexpr uint8_t kMarker = 0x5A;
    EXPECT_TRUE(aux.SendTrackingByte(kMarker));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<sim::SimAuxFrame> received = controller.Frames();
    while (received.empty() || received.back().type != hardware::kAuxFrameTrackingByte ||
           received.back().payload != std::vector<uint8_t>{kMarker}) {
        if (std::chrono::steady_clock::now() > deadline ||
            !controller.WaitForFrames(received.size() + 1, timeout)) {
            ADD_FAILURE() << "marker frame not received";
            break;
        }
        received = controller.Frames();
    }
    std::vector<std::string> frames;
    for (const sim::SimAuxFrame& frame : received) frames.push_back(describe(frame));
    if (!frames.empty()) frames.pop_back();
    return frames;
}

}  // namespace zum::testing
