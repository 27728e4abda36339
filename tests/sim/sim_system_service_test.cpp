// The simulated system service over a real Unix-domain socket, asked as the pipe exchange
// asks: open, the question with its zero, 4 length characters, the answer, close.
#include "sim/sim_system_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/local_pipe.h"

namespace zum::sim {
namespace {

using namespace std::chrono_literals;
constexpr uint32_t kGenerousMs = 10000;

struct Answer {
    std::string length;  // the 4 length characters
    std::string text;    // the bytes that followed, as many as the length said
};

// One exchange with `question` (its zero included unless `with_zero` is false).
Answer Ask(const std::string& path, const std::string& question, bool with_zero = true) {
    platform::LocalPipe pipe;
    EXPECT_EQ(pipe.Open(path), 0);
    const std::string bytes = with_zero ? question + '\0' : question;
    pipe.Write({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}, kGenerousMs);
    Answer answer;
    answer.length.resize(4);
    pipe.Read({reinterpret_cast<uint8_t*>(answer.length.data()), 4}, kGenerousMs);
    answer.text.resize(static_cast<size_t>(std::atoi(answer.length.c_str())));
    const platform::PipeIoResult read =
        pipe.Read({reinterpret_cast<uint8_t*>(answer.text.data()), answer.text.size()}, 200);
    answer.text.resize(read.bytes);
    return answer;
}

class SimSystemServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(service.StartInPrivateDirectory(), 0); }
    SimSystemService service;
};

TEST_F(SimSystemServiceTest, AnswersBothQuestionsLengthPrefixed) {
    const Answer values = Ask(service.path(), "GETPARAMETERS\n");
    EXPECT_EQ(values.length, "  33");
    EXPECT_EQ(values.text, "CPU 45.0C BOARD 38.5C FAN 2400RPM");
    const Answer network = Ask(service.path(), "GETNETWORK\n");
    EXPECT_EQ(network.length, "  44");
    EXPECT_EQ(network.text, "1;1;192.168.10.20;255.255.255.0;192.168.10.1");

    ASSERT_TRUE(service.WaitForRequests(2, 10s));
    EXPECT_EQ(service.Requests(), (std::vector<std::string>{std::string("GETPARAMETERS\n\0", 15),
                                                            std::string("GETNETWORK\n\0", 12)}));
    EXPECT_NE(service.path().find(kSystemServicePipeName), std::string::npos);
}

TEST_F(SimSystemServiceTest, ConfiguredAnswers) {
    SimSystemServiceConfig config;
    config.network = "0";
    config.system_values = std::string(300, 'v');
    service.Configure(config);
    EXPECT_EQ(Ask(service.path(), "GETNETWORK\n").length, "   1");
    const Answer long_values = Ask(service.path(), "GETPARAMETERS\n");
    EXPECT_EQ(long_values.length, " 300");
    EXPECT_EQ(long_values.text.size(), 300u);

    // An unknown question gets an empty answer; one sent without its zero is answered too.
    EXPECT_EQ(Ask(service.path(), "GETSOMETHING\n").length, "   0");
    EXPECT_EQ(Ask(service.path(), "GETNETWORK\n", /*with_zero=*/false).text, "0");

    // A service that announces more than it sends: the caller gets what there was.
    config.length_field = "  99";
    service.Configure(config);
    const Answer short_answer = Ask(service.path(), "GETNETWORK\n");
    EXPECT_EQ(short_answer.length, "  99");
    EXPECT_EQ(short_answer.text, "0");
}

// A hung service: the question is taken, no answer ever comes, the caller's time-out ends it.
TEST_F(SimSystemServiceTest, ServiceThatNeverAnswers) {
    SimSystemServiceConfig config;
    config.answer = false;
    service.Configure(config);
    platform::LocalPipe pipe;
    ASSERT_EQ(pipe.Open(service.path()), 0);
    const std::string question("GETNETWORK\n\0", 12);
    pipe.Write({reinterpret_cast<const uint8_t*>(question.data()), question.size()}, kGenerousMs);
    ASSERT_TRUE(service.WaitForRequests(1, 10s));
    uint8_t length[4];
    EXPECT_EQ(pipe.Read(length, 100).outcome, platform::PipeIoOutcome::kTimedOut);
}

}  // namespace
}  // namespace zum::sim
