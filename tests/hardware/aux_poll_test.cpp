// The auxiliary controller's frames on a real pseudo-terminal with the simulated controller
// at its far end: PollAuxSerial's requests and client-address frames, a missing COM1, and a
// tracking byte that stays the same across tunings.
#include "hardware/aux_poll.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "receiver_control_fixture.h"
#include "common/aux_marker_frames.h"
#include "link/last_client.h"
#include "sim/sim_aux_controller.h"

namespace zum::hardware {
namespace {

using namespace std::chrono_literals;
using platform::Console;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr auto kGenerous = 10s;
// 192.168.1.20 as LastClientAddress holds it.
constexpr uint32_t kClientA = 0x1401A8C0;
// 10.0.0.7.
constexpr uint32_t kClientB = 0x0700000A;

class RecordingRequests final : public AuxRequestHandler {
  public:
    void ApplyNetworkRecord(std::span<const uint8_t> payload) override {
        applied.emplace_back(payload.begin(), payload.end());
    }
    void AnswerNetworkQuery() override { ++queries; }

    std::vector<std::vector<uint8_t>> applied;
    int queries = 0;
};

// A frame as "type: payload bytes".
std::string Describe(const sim::SimAuxFrame& frame) {
    return std::to_string(frame.type) + ": " + testing::Hex(frame.payload);
}

class AuxPollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(controller.Start(), 0);
        names.Assign(kAuxComPort, controller.PortPath());
        ASSERT_EQ(aux.Open(), 0);
    }
    // Every frame the controller has received, once a last frame type 3 (a marker sent after
    // the frames under test) has arrived: nothing sent before it can still be on its way.
    std::vector<std::string> FramesThroughMarker() {
        return zum::testing::FramesThroughMarker(aux, controller, kGenerous, Describe);
    }

    Console console{Console::Mode::kCapture};
    sim::SimAuxController controller;
    SerialPortNames names;
    SerialPortLayer layer{names, console};
    AuxSerialPort aux{layer};
    link::LastClientRecord last_client;
    RecordingRequests requests;
    AuxSerialPoll poll{aux, last_client.LastClientAddress, requests};
};

// Nothing goes out until a client has sent a command; then each change of the commanding
// client, and only a change, sends its address; the client going away sends 0.0.0.0.
TEST_F(AuxPollTest, ClientAddressIsSentWhenItChanges) {
    poll.PollAuxSerial();
    last_client.LastClientAddress = kClientA;
    poll.PollAuxSerial();
    poll.PollAuxSerial();
    last_client.LastClientAddress = kClientB;
    poll.PollAuxSerial();
    last_client.LastClientAddress = kClientB;
    poll.PollAuxSerial();
    last_client.LastClientAddress = 0;  // that client's slot closed
    poll.PollAuxSerial();
    poll.PollAuxSerial();
    EXPECT_THAT(FramesThroughMarker(),
                ElementsAre("4: C0 A8 01 14", "4: 0A 00 00 07", "4: 00 00 00 00"));
    EXPECT_THAT(poll.LastSentClientAddress(), ElementsAre(0, 0, 0, 0));
    EXPECT_EQ(controller.SkippedBytes(), 0u);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_THAT(requests.applied, IsEmpty());
    EXPECT_EQ(requests.queries, 0);
}

// Frame types 2 and 6 reach their operations, each once; the network record of a type 2 is
// read with it (also when it comes short), so none of its bytes is later taken for a type
// byte, even bytes that are 2 or 6. Other bytes and empty reads do nothing.
TEST_F(AuxPollTest, ControllerRequestsReachTheirOperations) {
    const uint8_t record[kNetworkRecordBytes] = {192, 168, 1,   6, 255, 255, 255,
                                                 0,   192, 168, 1, 2,   0,   1};
    ASSERT_TRUE(controller.SendNetworkSettings(record));
    for (int i = 0; i < 3; ++i) poll.PollAuxSerial();
    ASSERT_EQ(requests.applied.size(), 1u);
    EXPECT_EQ(requests.applied[0], std::vector<uint8_t>(std::begin(record), std::end(record)));
    EXPECT_EQ(requests.queries, 0);

    ASSERT_TRUE(controller.SendNetworkQuery());
    poll.PollAuxSerial();
    EXPECT_EQ(requests.queries, 1);

    const uint8_t unknown_then_short[] = {9, 0x55, kAuxFrameApplyNetwork, 10, 0, 6};
    ASSERT_TRUE(controller.SendBytes(unknown_then_short));
    for (int i = 0; i < 4; ++i) poll.PollAuxSerial();
    ASSERT_EQ(requests.applied.size(), 2u);
    EXPECT_EQ(requests.applied[1], (std::vector<uint8_t>{10, 0, 6}));
    EXPECT_EQ(requests.queries, 1);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_THAT(FramesThroughMarker(), IsEmpty());
}

// Until the network configuration is there, the requests are read and ignored.
TEST_F(AuxPollTest, DefaultHandlerReadsAndIgnoresRequests) {
    AuxRequestHandler ignore;
    AuxSerialPoll default_poll{aux, last_client.LastClientAddress, ignore};
    const uint8_t record[kNetworkRecordBytes] = {};
    ASSERT_TRUE(controller.SendNetworkSettings(record));
    ASSERT_TRUE(controller.SendNetworkQuery());
    last_client.LastClientAddress = kClientA;
    default_poll.PollAuxSerial();
    default_poll.PollAuxSerial();
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("4: C0 A8 01 14"));
    EXPECT_EQ(console.Captured(), "");
}

// COM1 missing: every poll's read prints its message, the address change is printed as a
// failed write once (it counts as sent), and no request is made up.
TEST(AuxPollMissingPortTest, EveryReadAndFramePrintsItsMessage) {
    Console console(Console::Mode::kCapture);
    SerialPortNames names;  // no COM1
    SerialPortLayer layer(names, console);
    AuxSerialPort aux(layer);
    link::LastClientRecord last_client;
    RecordingRequests requests;
    AuxSerialPoll poll(aux, last_client.LastClientAddress, requests);
    EXPECT_EQ(aux.Open(), kSerialPortNotFound);

    poll.PollAuxSerial();
    last_client.LastClientAddress = kClientA;
    poll.PollAuxSerial();
    poll.PollAuxSerial();
    EXPECT_EQ(console.Captured(),
              "Serial Port not found!\n"
              "ReadSerialPort error\n"
              "ReadSerialPort error\nWriteSerialPort error\n"
              "ReadSerialPort error\n");
    EXPECT_THAT(poll.LastSentClientAddress(), ElementsAre(192, 168, 1, 20));
    EXPECT_THAT(requests.applied, IsEmpty());
    EXPECT_EQ(requests.queries, 0);
}

// The tracking byte reaches the controller through the record's commits.
class PortTrackingSink final : public AuxTrackingSink {
  public:
    explicit PortTrackingSink(AuxSerialPort& port) : port_(port) {}
    bool SendTrackingByte(uint8_t tracking_byte) override {
        return port_.SendTrackingByte(tracking_byte);
    }

  private:
    AuxSerialPort& port_;
};

// A tracking byte that stays 2 across tunings goes out at start-up and with the first commit
// (the sent record is still zero after start-up), then no more until it changes.
TEST_F(AuxPollTest, UnchangedTrackingByteIsSentOnlyOnce) {
    sim::SimDigitiser digitiser;
    testing::FakeEngineHooks engine;
    platform::InstantSleeper sleeper;
    PortTrackingSink sink(aux);
    RecordControl record(digitiser, sink, engine, sleeper, console);

    record.SendInitialRecord(/*generator_on=*/0);
    for (const uint64_t freq_hz : {10000000u, 20000000u, 25000000u}) {
        record.Current().SetRequestedFreq(freq_hz);
        record.Current().SetAuxTrackingByte(kAuxTrackingOff);
        record.CommitChanges();
    }
    record.Current().SetAuxTrackingByte(kAuxTrackingOn);
    record.CommitChanges();
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("3: 02", "3: 02", "3: 0A"));
    EXPECT_EQ(console.Captured(), "");
}

}  // namespace
}  // namespace zum::hardware
