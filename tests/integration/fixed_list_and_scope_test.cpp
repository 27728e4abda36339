// The fixed-list measurement, the oscilloscope, the block capture and the audio settings over
// real loopback TCP: a whole server in-process on the unpaced simulated receiver, with scene
// tones on list frequencies of the three groups, driven by the client library.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/scope_client.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;

constexpr uint32_t kTimeoutMs = 60000;
constexpr int32_t kListEntries[3] = {591, 486, 500};

// One tone per group, each on a list frequency: entry k of group A lies at 20000 + 220 k Hz,
// of group B at 150000 + 10000 k, of group C at 5010000 + 10000 k.
struct ListTone {
    int group;
    int32_t entry;
    double freq_hz;
    double level_dbuv;
};
constexpr ListTone kTones[] = {
    {0, 364, 100080.0, 50.0},
    {1, 85, 1000000.0, 60.0},
    {2, 199, 7000000.0, 70.0},
};

struct FixedListRecord {
    int32_t group = -1;
    std::vector<float> levels;
    uint32_t counter = 0;
};

// Splits result bytes into fixed-list records, whose length follows from their group.
std::vector<FixedListRecord> ParseFixedListRecords(const std::vector<uint8_t>& bytes) {
    std::vector<FixedListRecord> records;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        FixedListRecord record;
        record.group = LoadLeI32(bytes.data() + at);
        if (record.group < 0 || record.group > 2) break;
        const auto n = static_cast<size_t>(kListEntries[record.group]);
        if (at + 8 + 4 * n > bytes.size()) break;
        for (size_t k = 0; k < n; ++k)
            record.levels.push_back(LoadLeF32(bytes.data() + at + 4 + 4 * k));
        record.counter = LoadLe32(bytes.data() + at + 4 + 4 * n);
        records.push_back(std::move(record));
        at += 8 + 4 * n;
    }
    EXPECT_EQ(at, bytes.size()) << "result bytes are not whole fixed-list records";
    return records;
}

class FixedListAndScopeOverTcp : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture_.environment.settings.sim.paced = false;
        std::string scene = "seed = 3\n";
        for (const ListTone& tone : kTones) {
            scene += "[[tone]]\nfrequency_hz = " + std::to_string(tone.freq_hz) +
                     "\nlevel_dbuv = " + std::to_string(tone.level_dbuv) + "\n";
        }
        // A tone 300 kHz above the oscilloscope test's tuning.
        scene += "[[tone]]\nfrequency_hz = 10.303e6\nlevel_dbuv = 60.0\n";
        const auto path = fixture_.directory / "scene.toml";
        std::ofstream(path) << scene;
        fixture_.environment.settings.sim.scene = path.string();
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
        ClientOptions options;
        options.port = fixture_.Port();
        options.connect_timeout_ms = kTimeoutMs;
        options.reply_timeout_ms = kTimeoutMs;
        client_ = std::make_unique<Client>(options);
    }

    std::vector<uint8_t> Send(uint32_t code, std::span<const uint8_t> payload = {}) {
        auto reply = client_->Raw(code, payload, kTimeoutMs);
        EXPECT_TRUE(reply.ok()) << "code " << code << ": " << reply.error().text;
        return reply.ok() ? *reply : std::vector<uint8_t>{};
    }

    // A sweep table with `mode`, the given mask and time, and one frequency word per entry.
    void LoadTable(uint8_t mode, uint16_t mask, uint16_t meas_time_ms,
                   const std::vector<uint32_t>& words) {
        std::vector<uint8_t> payload(31 + 4 * words.size(), 0);
        payload[0] = 0x5A;
        payload[4] = mode;
        StoreLe16(payload.data() + 5, mask);
        StoreLe16(payload.data() + 8, meas_time_ms);
        payload[14] = 'A';
        StoreLeI32(payload.data() + 27, static_cast<int32_t>(words.size()));
        for (size_t i = 0; i < words.size(); ++i) StoreLe32(payload.data() + 31 + 4 * i, words[i]);
        ASSERT_EQ(Send(6, payload), std::vector<uint8_t>{0x5A});
    }

    // Reads results until SweepDone (and once more after it), every byte collected.
    std::vector<uint8_t> ReadUntilDone() {
        std::vector<uint8_t> all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        bool done = false;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto reply = Send(9);
            if (reply.size() < 12) {
                ADD_FAILURE() << "short results reply";
                break;
            }
            all.insert(all.end(), reply.begin() + 12, reply.end());
            if (done) return all;
            done = (reply[0] & 0x02) != 0;
            if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no SweepDone\n" << fixture_.console.Captured();
        return all;
    }

    ServerFixture fixture_;
    std::unique_ptr<Client> client_;
};

TEST_F(FixedListAndScopeOverTcp, FixedListGivesThreeGroupRecordsAndRepeatsAtTwentyMs) {
    // Mode 6 takes none of the request's frequencies, detectors or time.
    LoadTable(6, 0x1f, 5, {100000, 200000});
    EXPECT_TRUE(fixture_.console.WaitFor("Generator Level", std::chrono::seconds(60)));
    EXPECT_NE(fixture_.console.Captured().find(
                  "pSweepFreqTable[0]=79484\npSweepFreqTable[1]=79500\npSweepFreqTable[2]=79515\n"
                  "pSweepFreqTable[3]=2651000\npSweepFreqTable[4]=2652000\n"
                  "pSweepFreqTable[5]=2653000\npSweepFreqTable[6]=7499000\n"
                  "pSweepFreqTable[7]=7500000\npSweepFreqTable[8]=7501000\n\nSweep Table "
                  "Received\nOperatingMode Mask 06\n"),
              std::string::npos);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // The second start comes after SweepDone, with the acquisition still running.
        EXPECT_EQ(Send(11), std::vector<uint8_t>{0});
        const auto records = ParseFixedListRecords(ReadUntilDone());
        ASSERT_EQ(records.size(), 3u);
        for (int group = 0; group < 3; ++group) {
            const FixedListRecord& record = records[static_cast<size_t>(group)];
            EXPECT_EQ(record.group, group);
            ASSERT_EQ(record.levels.size(), static_cast<size_t>(kListEntries[group]));
            // Every list frequency found a bin: none kept the 0.0 of the sweep table.
            EXPECT_EQ(std::count(record.levels.begin(), record.levels.end(), 0.0f), 0);
        }
        for (const ListTone& tone : kTones) {
            SCOPED_TRACE(tone.freq_hz);
            const std::vector<float>& levels = records[static_cast<size_t>(tone.group)].levels;
            EXPECT_NEAR(levels[static_cast<size_t>(tone.entry)], tone.level_dbuv, 1.0);
            // Two list entries away only the noise floor is left.
            EXPECT_LT(levels[static_cast<size_t>(tone.entry + 2)], tone.level_dbuv - 30.0);
        }
    }
    EXPECT_EQ(fixture_.Stop(), 0);
    const engine::EngineState& engine = fixture_.server->Receiver().engine;
    EXPECT_EQ(engine.Settings().MeasTime, 20);
    EXPECT_EQ(engine.Settings().DetectorMask, 1);
}

TEST_F(FixedListAndScopeOverTcp, ScopeAndCaptureShowTheLatestBlock) {
    // Before any block: the floor in every bin, and a capture of zeros, in full.
    auto spectrum = client::ReadScopeSpectrum(*client_);
    ASSERT_TRUE(spectrum.ok()) << spectrum.error().text;
    for (const float level : *spectrum) ASSERT_FLOAT_EQ(level, -180.0f);
    auto capture = client::ReadBlockCapture(*client_);
    ASSERT_TRUE(capture.ok()) << capture.error().text;
    EXPECT_EQ(capture->count, 12288);
    ASSERT_EQ(capture->iq.size(), 2u * 12288u);
    EXPECT_TRUE(
        std::all_of(capture->iq.begin(), capture->iq.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(Send(14).size(), 8196u);
    EXPECT_EQ(Send(38).size(), 98308u);

    // A continuous sweep at 10.003 MHz (configuration 1, 3 kHz per oscilloscope bin): the
    // tone 300 kHz above reads 100 bins above the centre bin 1024, once the tuning is in the
    // blocks.
    LoadTable(4, 1, 10, {10003000});
    EXPECT_EQ(Send(11), std::vector<uint8_t>{0});
    long peak = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        spectrum = client::ReadScopeSpectrum(*client_);
        ASSERT_TRUE(spectrum.ok()) << spectrum.error().text;
        peak = std::max_element(spectrum->begin(), spectrum->end()) - spectrum->begin();
        if (peak == 1124) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(peak, 1124) << fixture_.console.Captured();
    const float peak_db = (*spectrum)[1124];
    EXPECT_GT(peak_db, (*spectrum)[1124 + 50] + 40.0f);

    capture = client::ReadBlockCapture(*client_);
    ASSERT_TRUE(capture.ok()) << capture.error().text;
    EXPECT_EQ(capture->count, 12288);
    ASSERT_EQ(capture->iq.size(), 2u * 12288u);
    EXPECT_FALSE(
        std::all_of(capture->iq.begin(), capture->iq.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(Send(14).size(), 8196u);
    Send(10);
}

TEST_F(FixedListAndScopeOverTcp, ThresholdAndAudioValuesAreStored) {
    EXPECT_EQ(*client::SetOscilloscopeThr(*client_, 2.5f), 'Z');
    EXPECT_EQ(*client::SetAgcMode(*client_, 3), 'Z');
    EXPECT_EQ(*client::SetAudioValue(*client_, -6.25f), 'Z');
    EXPECT_TRUE(
        fixture_.console.WaitFor("CmdSetOscilloscopeThr 2.500000\n", std::chrono::seconds(60)));
    EXPECT_EQ(fixture_.Stop(), 0);
    EXPECT_EQ(fixture_.server->Receiver().engine.Scope().ScopeThreshold, 2.5f);
    EXPECT_EQ(fixture_.server->AudioValues().AgcMode(), 3);
    EXPECT_EQ(fixture_.server->AudioValues().AudioValue(), -6.25f);
}

}  // namespace
}  // namespace zum::testing
