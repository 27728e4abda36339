// Recording over real loopback TCP: a whole server in-process on the simulated receiver,
// its recording file in the fixture's directory. Command 128 is sent by the client library
// and by zumctl in-process; the file is read back as a WAV reader reads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "audio/wav_reader.h"
#include "client/client.h"
#include "client/recording_client.h"
#include "client/sweep_client.h"
#include "client/zumctl_run.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"

namespace zum::testing {
namespace {

using audio::testing::ReadBytes;
using audio::testing::ReadWav;
using client::RecordingAction;

constexpr uint32_t kTimeoutMs = 60000;

class RecordingOverTcp : public ::testing::Test {
  protected:
    // Starts the server; `scene` (TOML) replaces the built-in scene when given.
    void StartServer(bool paced, const std::string& scene = "") {
        fixture_.environment.settings.sim.paced = paced;
        fixture_.environment.recording_directory = fixture_.directory;
        if (!scene.empty()) {
            const auto path = fixture_.directory / "scene.toml";
            std::ofstream(path) << scene;
            fixture_.environment.settings.sim.scene = path.string();
        }
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
        client::ClientOptions options;
        options.port = fixture_.Port();
        options.connect_timeout_ms = kTimeoutMs;
        options.reply_timeout_ms = kTimeoutMs;
        client_ = std::make_unique<client::Client>(options);
    }

    void Record(RecordingAction action) {
        const auto echoed = client::SetRecording(*client_, action);
        ASSERT_TRUE(echoed.ok()) << echoed.error().text;
        EXPECT_EQ(*echoed, client_->Options().tag[0]);
        // The reply goes out before the action: an echo on the same connection is answered
        // only after it has run.
        ASSERT_TRUE(client_->Echo().ok());
    }

    std::string FilePath() const { return (fixture_.directory / "M5130.wav").string(); }

    ServerFixture fixture_;
    std::unique_ptr<client::Client> client_;
};

TEST_F(RecordingOverTcp, StartTwiceStopOnceBeforeAnySweepLeavesOneClosedHeaderOnlyFile) {
    StartServer(false);
    {
        std::ofstream earlier(FilePath(), std::ios::binary);
        earlier << std::string(5000, 'x');  // left by an earlier run
    }
    Record(RecordingAction::kStart);
    Record(RecordingAction::kStart);
    EXPECT_LE(std::filesystem::file_size(FilePath()), 316u);  // cut at the start
    Record(RecordingAction::kStop);
    Record(RecordingAction::kStop);  // no recording: nothing happens
    EXPECT_EQ(fixture_.console.Count("Start Recording\n"), 1u);
    EXPECT_EQ(fixture_.console.Count("Stop Playback\n"), 1u);

    // The acquisition never ran, so no block came: the header alone, complete.
    const std::vector<uint8_t> bytes = ReadBytes(FilePath());
    ASSERT_EQ(bytes.size(), 316u);
    const auto wav = ReadWav(bytes);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->sample_rate, 6144000u);  // the high rate start-up leaves in force
    EXPECT_EQ(wav->byte_rate, 36864000u);
    EXPECT_TRUE(wav->data.empty());
    EXPECT_EQ(LoadLe32(bytes.data() + 76), 0u);  // no sweep table: centre frequency 0
    const auto& image = fixture_.server->Recorder().HeaderImage();
    EXPECT_EQ(bytes, std::vector<uint8_t>(image.begin(), image.end()));  // written whole
    const uint16_t month = LoadLe16(bytes.data() + 46);
    EXPECT_TRUE(month >= 1 && month <= 12) << month;  // a start time is there
}

// A tone 3 kHz above a 100 kHz entry, with no noise: the recording of a running sweep holds
// it as a complex exponential of the tone's amplitude (90 dBuV is 20 dB below full scale,
// 0.1) at +-3 kHz in the 192 kHz stream of the 46.875 Hz configuration.
TEST_F(RecordingOverTcp, ARunningSweepIsRecordedAsTheToneItsDigitiserDelivers) {
    StartServer(true,
                "receiver_noise = false\n[[tone]]\nfrequency_hz = 103000.0\nlevel_dbuv = 90.0\n");
    client::SweepTable table;
    table.operating_mode = client::kModeContinuousSweep;
    table.meas_time_ms = 20;
    table.freqs_hz = {100000};
    ASSERT_TRUE(client::SetSweepTable(*client_, table).ok());
    ASSERT_TRUE(client::SweepStart(*client_).ok());
    // Once a record has come, the tuning is in force.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t records = 0;
    while (records == 0 && std::chrono::steady_clock::now() < deadline) {
        const auto results = client::ReadResults(*client_, table.freqs_hz, table.detector_mask);
        ASSERT_TRUE(results.ok()) << results.error().text;
        records += results->records.size();
    }
    ASSERT_GT(records, 0u) << fixture_.console.Captured();

    Record(RecordingAction::kStart);
    while (fixture_.server->Recorder().BlocksTaken() < 4 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Record(RecordingAction::kStop);
    ASSERT_TRUE(client::SweepStop(*client_).ok());

    const auto& figures = fixture_.server->Recorder().LastFigures();
    EXPECT_GE(figures.blocks_written, 4u);
    EXPECT_EQ(figures.blocks_dropped, 0u);  // the writer keeps up with 192 kHz
    const std::vector<uint8_t> bytes = ReadBytes(FilePath());
    const auto wav = ReadWav(bytes);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->sample_rate, 192000u);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->bits_per_sample, 24);
    EXPECT_EQ(LoadLe32(bytes.data() + 76), 100000u);  // the entry being measured
    ASSERT_EQ(wav->data.size(), figures.blocks_written * 73728u);

    const size_t frames = wav->data.size() / 6;
    const double expected_amplitude = 0.1 * 8388607.0;
    double phase_step_sum = 0.0;
    for (size_t n = 0; n < frames; ++n) {
        const std::complex<double> z(wav->Sample24(2 * n), wav->Sample24(2 * n + 1));
        ASSERT_NEAR(std::abs(z), expected_amplitude, 0.01 * expected_amplitude) << "frame " << n;
        if (n > 0) {
            const std::complex<double> before(wav->Sample24(2 * n - 2), wav->Sample24(2 * n - 1));
            phase_step_sum += std::arg(z * std::conj(before));
        }
    }
    const double tone_hz =
        phase_step_sum / static_cast<double>(frames - 1) * 192000.0 / (2.0 * std::numbers::pi);
    EXPECT_NEAR(std::abs(tone_hz), 3000.0, 1.0);
}

TEST_F(RecordingOverTcp, ZumctlStartsAndStopsTheRecording) {
    StartServer(false);
    const std::string port = std::to_string(fixture_.Port());
    const auto started = client::testing::Zumctl({"--port", port, "record", "start"});
    EXPECT_EQ(started.status, 0) << started.err;
    EXPECT_EQ(started.out, "recording: started\n");
    const auto stopped = client::testing::Zumctl({"--port", port, "--json", "record", "stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(stopped.out, "{\"recording\": \"stopped\"}\n");
    // The server acts after its reply; a later request is answered once the stop has run.
    ASSERT_TRUE(client_->Echo().ok());
    EXPECT_EQ(fixture_.console.Count("Start Recording\n"), 1u);
    EXPECT_EQ(fixture_.console.Count("Stop Playback\n"), 1u);
    EXPECT_TRUE(ReadWav(ReadBytes(FilePath())).has_value());
    const auto bad = client::testing::Zumctl({"--port", port, "record", "pause"});
    EXPECT_EQ(bad.status, 2);
}

}  // namespace
}  // namespace zum::testing
