// What the service tests run against: the auxiliary port on a real pseudo-terminal with the
// simulated controller at its far end, and the simulated system service on a real socket.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "hardware/aux_serial_port.h"
#include "common/aux_marker_frames.h"
#include "platform/console.h"
#include "sim/sim_aux_controller.h"
#include "sim/sim_system_service.h"

namespace zum::services::testing {

inline constexpr std::chrono::seconds kGenerous{20};

// A frame as "type: payload bytes in hex".
inline std::string Describe(const sim::SimAuxFrame& frame) {
    std::string text = std::to_string(frame.type) + ":";
    char byte[4];
    for (const uint8_t b : frame.payload) {
        std::snprintf(byte, sizeof byte, " %02X", b);
        text += byte;
    }
    return text;
}

class ServicesFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(controller.Start(), 0);
        names.Assign(hardware::kAuxComPort, controller.PortPath());
        ASSERT_EQ(aux.Open(), 0);
        ASSERT_EQ(service.StartInPrivateDirectory(), 0);
    }

    // Every frame the controller has received, once a frame type 3 sent behind the frames
    // under test has arrived: nothing sent before it can still be on its way.
    std::vector<std::string> FramesThroughMarker() {
        return zum::testing::FramesThroughMarker(aux, controller, kGenerous, Describe);
    }

    // A pipe path at which nobody listens.
    std::string MissingPipePath() const { return service.path() + "-missing"; }

    platform::Console console{platform::Console::Mode::kCapture};
    sim::SimAuxController controller;
    hardware::SerialPortNames names;
    hardware::SerialPortLayer layer{names, console};
    hardware::AuxSerialPort aux{layer};
    sim::SimSystemService service;
};

}  // namespace zum::services::testing
