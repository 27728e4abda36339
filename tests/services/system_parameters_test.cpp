// The system-parameter pipe against the simulated system service and controller: the relay
// of the system values as frame type 5, the network query, and answers that do not fit.
#include "services/system_parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "services/pipe_exchange.h"
#include "services_fixture.h"

namespace zum::services {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ServicesFixture;

class SystemParameterPipeTest : public ServicesFixture {
  protected:
    void Answer(std::string system_values, std::string network = "0") {
        sim::SimSystemServiceConfig config;
        config.system_values = std::move(system_values);
        config.network = std::move(network);
        service.Configure(config);
    }
    void SetUp() override {
        ServicesFixture::SetUp();
        pipe_.emplace(service.path(), aux, console);
    }
    std::optional<SystemParameterPipe> pipe_;  // on the service, once it listens
    SystemParameterPipe& pipe = *pipe_;
};

// Twelve bytes of system values go out as one 17-byte frame type 5: the type, the count
// 12 little-endian, the text.
TEST_F(SystemParameterPipeTest, SystemValuesGoOutAsFrameTypeFive) {
    Answer("CPU 47.5C OK");
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    ASSERT_TRUE(controller.WaitForBytes(17, testing::kGenerous));
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("5: 43 50 55 20 34 37 2E 35 43 20 4F 4B"));
    EXPECT_EQ(controller.SkippedBytes(), 0u);
    EXPECT_EQ(service.Requests(), (std::vector<std::string>{std::string("GETPARAMETERS\n\0", 15)}));
    EXPECT_EQ(console.Captured(), "");
}

// A text longer than the controller's 64-byte frame buffer holds is cut to its first 59
// bytes, and a length above the 255 the reply buffer holds is cut to 255; each says so in
// one line.
TEST_F(SystemParameterPipeTest, OverlongAnswersAreCutToTheirBuffers) {
    std::string values;
    for (int i = 0; values.size() < 300; ++i) values += "T" + std::to_string(i) + " ";
    values.resize(300);
    Answer(values);
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    Answer(values.substr(0, 60));
    EXPECT_TRUE(pipe.ForwardSystemParameters());

    ASSERT_EQ(FramesThroughMarker().size(), 3u);
    const std::vector<sim::SimAuxFrame> frames = controller.Frames();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].type, hardware::kAuxFrameSystemValues);
        EXPECT_EQ(std::string(frames[i].payload.begin(), frames[i].payload.end()),
                  values.substr(0, 59));
    }
    EXPECT_EQ(console.Captured(),
              "Pipe reply length 300 out of range: 255 bytes read\n"
              "System values of 255 bytes cut to 59\n"
              "Pipe reply length 300 out of range: 255 bytes read\n"
              "System values of 255 bytes cut to 59\n"
              "System values of 60 bytes cut to 59\n");
}

// The length comes off the wire as text: what the 4 characters say is what is sent, bytes
// the service did not send are zero, a negative length reads nothing.
TEST_F(SystemParameterPipeTest, AnnouncedLengthRulesTheFrame) {
    sim::SimSystemServiceConfig config;
    config.system_values = "AB";
    config.length_field = "   4";  // more than it sends
    service.Configure(config);
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    config.length_field = "1AB";  // a standard conversion: 1
    service.Configure(config);
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    config.length_field = "  -3";
    service.Configure(config);
    EXPECT_TRUE(pipe.ForwardSystemParameters());
    EXPECT_THAT(FramesThroughMarker(), ElementsAre("5: 41 42 00 00", "5: 41", "5:"));
    EXPECT_EQ(console.Captured(), "Pipe reply length -3 out of range: 0 bytes read\n");
}

TEST_F(SystemParameterPipeTest, MissingServiceSendsNothingAndLeavesTheRecord) {
    SystemParameterPipe missing(MissingPipePath(), aux, console);
    EXPECT_FALSE(missing.ForwardSystemParameters());
    NetworkRecord record{{1, 2, 3, 4}, {255, 0, 0, 0}, {1, 0, 0, 1}, 0, 1};
    const NetworkRecord before = record;
    EXPECT_FALSE(missing.QueryNetworkSettings(record));
    EXPECT_EQ(record, before);
    const std::string line = "CreateFile failed with error " + std::to_string(ENOENT) + "\n";
    EXPECT_EQ(console.Captured(), line + line);
    EXPECT_THAT(FramesThroughMarker(), IsEmpty());
}

TEST_F(SystemParameterPipeTest, NetworkQueryParsesTheAnswer) {
    Answer("x", "1;1;10.0.0.2;255.0.0.0;10.0.0.1");
    NetworkRecord record;
    EXPECT_TRUE(pipe.QueryNetworkSettings(record));
    EXPECT_EQ(record, (NetworkRecord{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1}));
    EXPECT_EQ(service.Requests(), (std::vector<std::string>{std::string("GETNETWORK\n\0", 12)}));
}

// A service that takes the question and never answers holds the main loop only for the
// exchange's time-out; the empty answer then parses as "not available".
TEST_F(SystemParameterPipeTest, HungServiceGivesAnEmptyAnswer) {
    sim::SimSystemServiceConfig config;
    config.answer = false;
    service.Configure(config);
    NetworkRecord record{{1, 2, 3, 4}, {255, 0, 0, 0}, {1, 0, 0, 1}, 0, 1};
    EXPECT_TRUE(pipe.QueryNetworkSettings(record));
    EXPECT_EQ(record, (NetworkRecord{{}, {}, {}, 0, 0}));
    EXPECT_EQ(console.Captured(), "");
}

TEST(PipeLengthFieldTest, DecimalConversionOfFourCharacters) {
    struct Case {
        const char* field;
        int32_t length;
    };
    for (const Case& c :
         {Case{"  12", 12}, Case{"0012", 12}, Case{"12  ", 12}, Case{" +7 ", 7}, Case{"  -1", -1},
          Case{"9999", 9999}, Case{"    ", 0}, Case{"ab12", 0}, Case{"\0\0\0\0", 0}}) {
        EXPECT_EQ(ParsePipeLengthField(std::span<const char, 4>(c.field, 4)), c.length) << c.field;
    }
}

}  // namespace
}  // namespace zum::services
