// A whole server in-process on the paced simulated receiver, with the server's own waits
// real: a sweep cannot finish sooner than the stream each of its measurements needs after its
// tuning, and a server that spends 300 ms in the callback at every entry does not fall
// further behind with each one. Only a lower bound on the time is checked; a slow machine
// only makes it longer. The stream runs at 6.144 MS/s in real time, which an unoptimised
// (sanitizer) build cannot keep up with: there the test is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/sweep_records.h"
#include "common/server_fixture.h"

namespace zum::testing {
namespace {

using namespace std::chrono_literals;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr uint32_t kTimeoutMs = 60000;

// The server's waits as they are, except the 5 s before the front-end check at start-up.
class RealWaitsAfterStartUp final : public platform::Sleeper {
  public:
    void SleepMs(uint32_t duration_ms) override {
        platform::Sleeper::SleepMs(duration_ms == 5000 ? 1 : duration_ms);
    }
};

TEST(PacedStream, EveryMeasurementTakesItsStreamAfterItsTuning) {
    // Each entry moves the ADC clock across 16 MHz: its tuning waits 300 ms for the clock to
    // settle, and the blocks digitised meanwhile carry no marker. Then the measurement needs
    // the 30 ms of arming, the 5 ms of settling and its own 50 ms, all of stream that begins
    // after the tuning. The blocks of the 300 ms are stale and passed over at once, so the
    // server does not fall behind from one entry to the next: no FIFO-full.
    constexpr double kMeasMs = 50.0;
    constexpr double kClockSettleMs = 300.0;
    constexpr double kArmAndSettleMs = 35.0;
    const std::vector<uint64_t> freqs = {10003000, 27120000, 10003000};
#ifndef __OPTIMIZE__
    GTEST_SKIP() << "the paced stream needs an optimised build to keep up in real time";
#endif

    ServerFixture fixture;
    RealWaitsAfterStartUp sleeper;
    fixture.environment.sleeper = &sleeper;
    fixture.environment.settings.sim.paced = true;
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();
    client::ClientOptions options;
    options.port = fixture.Port();
    options.connect_timeout_ms = kTimeoutMs;
    options.reply_timeout_ms = kTimeoutMs;
    client::Client client(options);

    client::SweepTable table;
    table.operating_mode = client::kModeSingleSweep;
    table.detector_mask = 0x01;
    table.meas_time_ms = static_cast<uint16_t>(kMeasMs);
    table.freqs_hz = freqs;
    ASSERT_TRUE(
        client.Request(client::kCmdSetSweepTable, *client::EncodeSweepTableParameters(table)).ok());

    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.Request(client::kCmdSweepStart).ok());
    size_t records = 0;
    bool done = false;
    const auto deadline = started + 120s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        const auto reply = client.Request(client::kCmdReadResults);
        ASSERT_TRUE(reply.ok());
        const auto results = client::ParseResultsReply(*reply, freqs, table.detector_mask);
        ASSERT_TRUE(results.ok());
        records += results->records.size();
        done = (results->status & client::kStatusSweepDone) != 0;
    }
    const Milliseconds elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(done) << fixture.console.Captured();
    const auto tail = client.Request(client::kCmdReadResults);  // appended with the last record
    ASSERT_TRUE(tail.ok());
    records += client::ParseResultsReply(*tail, freqs, table.detector_mask)->records.size();

    EXPECT_EQ(records, freqs.size());
    EXPECT_GE(elapsed.count(),
              static_cast<double>(freqs.size()) * (kClockSettleMs + kArmAndSettleMs + kMeasMs));
    EXPECT_EQ(fixture.console.Captured().find("FIFO FULL"), std::string::npos);
}

}  // namespace
}  // namespace zum::testing
