// Sweeps over real loopback TCP: a whole server in-process on the unpaced simulated receiver,
// driven by raw client requests. A sweep table is loaded, the sweep started, and the result
// records read and parsed as a client would.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"
#include "sim/sim_digitiser.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;

constexpr uint32_t kTimeoutMs = 60000;

struct SweepRequest {
    uint8_t mode = 3;
    uint16_t mask = 1;
    uint16_t meas_time_ms = 10;
    int32_t attenuation_db = 0;
    std::vector<uint64_t> freqs_hz;
};

std::vector<uint8_t> EncodeSweepTable(const SweepRequest& r) {
    std::vector<uint8_t> payload(31 + 4 * r.freqs_hz.size(), 0);
    payload[0] = 0x5A;
    payload[4] = r.mode;
    StoreLe16(payload.data() + 5, r.mask);
    StoreLe16(payload.data() + 8, r.meas_time_ms);
    StoreLeI32(payload.data() + 10, r.attenuation_db);
    payload[14] = 'A';
    StoreLeI32(payload.data() + 27, static_cast<int32_t>(r.freqs_hz.size()));
    for (size_t i = 0; i < r.freqs_hz.size(); ++i)
        StoreLe32(payload.data() + 31 + 4 * i, *client::EncodeFrequencyWord(r.freqs_hz[i]));
    return payload;
}

struct Results {
    uint8_t status = 0;
    uint32_t auto_atten = 0;
    std::vector<uint8_t> bytes;
};

struct Record {
    int32_t sweep_pos = 0;
    std::vector<std::vector<float>> blocks;  // one per detector selected
    uint32_t counter = 0;
};

// Splits result bytes into records of `blocks` level blocks of `bins` floats each.
std::vector<Record> ParseRecords(const std::vector<uint8_t>& bytes, int blocks, int bins) {
    const size_t size = 8 + 4 * static_cast<size_t>(blocks) * static_cast<size_t>(bins);
    std::vector<Record> records;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        Record record;
        record.sweep_pos = LoadLeI32(bytes.data() + at);
        const uint8_t* p = bytes.data() + at + 4;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> levels(static_cast<size_t>(bins));
            for (auto& level : levels) {
                level = LoadLeF32(p);
                p += 4;
            }
            record.blocks.push_back(std::move(levels));
        }
        record.counter = LoadLe32(p);
        records.push_back(std::move(record));
    }
    EXPECT_EQ(bytes.size() % size, 0u) << "result bytes are not whole records";
    return records;
}

class SweepOverTcp : public ::testing::Test {
  protected:
    // A scene of the test's own (TOML); empty: the built-in scene.
    virtual std::string SceneText() const { return ""; }

    void SetUp() override {
        fixture_.environment.settings.sim.paced = false;
        if (!SceneText().empty()) {
            const auto path = fixture_.directory / "scene.toml";
            std::ofstream(path) << SceneText();
            fixture_.environment.settings.sim.scene = path.string();
        }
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

    void LoadTable(const SweepRequest& r) {
        const auto reply = Send(6, EncodeSweepTable(r));
        ASSERT_EQ(reply, std::vector<uint8_t>{0x5A});
    }

    Results Read() {
        const auto reply = Send(9);
        Results results;
        if (reply.size() < 12) {
            ADD_FAILURE() << "short results reply";
            return results;
        }
        results.status = reply[0];
        const uint32_t n = LoadLe32(reply.data() + 4);
        results.auto_atten = LoadLe32(reply.data() + 8);
        EXPECT_EQ(reply.size(), 12u + n);
        results.bytes.assign(reply.begin() + 12, reply.end());
        return results;
    }

    // Reads until SweepDone is reported (or a generous deadline), collecting every byte.
    Results ReadUntilDone() {
        Results all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            Results r = Read();
            all.status |= r.status;
            all.auto_atten = r.auto_atten;
            all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
            if ((r.status & 0x02) != 0) {
                Results tail = Read();  // anything appended with the last record
                all.bytes.insert(all.bytes.end(), tail.bytes.begin(), tail.bytes.end());
                return all;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no SweepDone\n" << fixture_.console.Captured();
        return all;
    }

    // Reads until at least `count` bytes arrived.
    Results ReadAtLeast(size_t count) {
        Results all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (all.bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            Results r = Read();
            all.status |= r.status;
            all.bytes.insert(all.bytes.end(), r.bytes.begin(), r.bytes.end());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(all.bytes.size(), count);
        return all;
    }

    ServerFixture fixture_;
    std::unique_ptr<Client> client_;
};

// A tone of the built-in scene read at its own output bin with its level, one case per
// analysis configuration. Above 30 MHz the entry sits on a frequency-plan row (rows every
// 5 MHz): the conversion path is tuned by the row nearest the entry (its synthesizer word and
// FreqIF2), so the spectrum is centred on that row's FreqIn, and an entry between rows would
// be labelled (entry - FreqIn) off. The 100.012 MHz tone then lies half-way between bins H
// and H + 1 and reads 0.2 dB low at both (the window's scalloping).
struct ToneCase {
    uint64_t entry_hz;
    uint64_t tone_hz;
    double level_dbuv;
    int bins;           // BinCount of the configuration the entry falls in
    double spacing_hz;  // BinSpacing
};

TEST_F(SweepOverTcp, SceneTonesAppearAtTheirOwnBinWithTheirLevel) {
    const ToneCase cases[] = {
        {100000, 100000, 50.0, 3009, 46.875},        // below 150 kHz
        {10003000, 10003000, 60.0, 1669, 3000.0},    // 150 kHz to 30 MHz
        {100000000, 100012000, 50.0, 211, 24000.0},  // 30 MHz and up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tone_hz);
        LoadTable({.mode = 3, .mask = 1, .meas_time_ms = 20, .freqs_hz = {c.entry_hz}});
        EXPECT_EQ(Send(11), std::vector<uint8_t>{0});
        const Results results = ReadUntilDone();
        const auto records = ParseRecords(results.bytes, 1, c.bins);
        ASSERT_EQ(records.size(), 1u);
        const auto& peak = records[0].blocks[0];
        const int h = (c.bins - 1) / 2;
        // The tone's position in bins; its own bins are the one or two nearest it.
        const double at =
            h + (static_cast<double>(c.tone_hz) - static_cast<double>(c.entry_hz)) / c.spacing_hz;
        const int below = static_cast<int>(std::floor(at));
        const int above = static_cast<int>(std::ceil(at));
        for (const int own : {below, above})
            EXPECT_NEAR(peak[static_cast<size_t>(own)], c.level_dbuv, 1.0) << "bin " << own;
        const auto loudest =
            static_cast<int>(std::max_element(peak.begin(), peak.end()) - peak.begin());
        EXPECT_TRUE(loudest == below || loudest == above) << "loudest bin " << loudest;
        Send(10);
    }
}

// For a CW tone the average and RMS-average meters come up to the RMS and peak level once
// they have settled. They are indicating meters (critically damped, time constant 0.16 s
// from 150 kHz to 30 MHz) that every measurement starts from InitLevel (-30 dBuV), so after
// t they show 1 - (1 + t/tau) exp(-t/tau) of the tone: -28 dB at 50 ms, -9 dB at 200 ms,
// -0.13 dB at 1 s. So a short measurement reads the average far below the peak by design;
// the agreement is checked at 1 s, and the 50 ms reading against the meter's curve.
TEST_F(SweepOverTcp, AverageMetersSettleOnTheRmsOfACwTone) {
    constexpr uint16_t kMask = 0x1d;  // peak, average, RMS, RMS-average
    constexpr double kTau_s = 0.1616;
    const auto meter_db = [](double t_s) {
        return 20.0 * std::log10(1.0 - (1.0 + t_s / kTau_s) * std::exp(-t_s / kTau_s));
    };
    struct Reading {
        float pk, av, rms, rms_av;
    };
    const auto measure = [&](uint16_t meas_time_ms) {
        LoadTable({.mode = 3, .mask = kMask, .meas_time_ms = meas_time_ms, .freqs_hz = {10003000}});
        Send(11);
        const auto records = ParseRecords(ReadUntilDone().bytes, 4, 1669);
        Send(10);
        if (records.size() != 1) {
            ADD_FAILURE() << records.size() << " records";
            return Reading{};
        }
        const auto& b = records[0].blocks;
        return Reading{b[0][834], b[1][834], b[2][834], b[3][834]};
    };

    const Reading settled = measure(1000);
    EXPECT_NEAR(settled.rms, 60.0, 0.2);
    EXPECT_NEAR(settled.pk, settled.rms, 0.1);
    EXPECT_NEAR(settled.av, settled.rms, 0.2);
    EXPECT_NEAR(settled.rms_av, settled.rms, 0.2);

    const Reading short_time = measure(50);
    EXPECT_NEAR(short_time.pk, 60.0, 0.2);
    EXPECT_NEAR(short_time.av, short_time.rms + meter_db(0.05), 0.5);
}

TEST_F(SweepOverTcp, SingleSweepEndsWithOneRecordPerEntry) {
    const std::vector<uint64_t> freqs = {10000000, 10100000, 10200000};
    LoadTable({.mode = 3, .mask = 0x05, .meas_time_ms = 10, .freqs_hz = freqs});
    Send(11);
    const Results results = ReadUntilDone();
    const auto records = ParseRecords(results.bytes, 2, 1669);
    ASSERT_EQ(records.size(), freqs.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sweep_pos, static_cast<int32_t>(i));
        if (i > 0) {
            EXPECT_EQ(records[i].counter, records[i - 1].counter + 1);
        }
    }
    // Nothing more after SweepDone.
    EXPECT_TRUE(Read().bytes.empty());
    Send(10);
}

TEST_F(SweepOverTcp, ContinuousSingleEntrySweepRepeatsEntryZero) {
    LoadTable({.mode = 4, .mask = 0, .meas_time_ms = 10, .freqs_hz = {10000000}});
    Send(11);
    const Results results = ReadAtLeast(3 * 8);
    // Mask 0: each record is SweepPos and the counter only.
    ASSERT_EQ(results.bytes.size() % 8, 0u);
    const auto records = ParseRecords(results.bytes, 0, 0);
    ASSERT_GE(records.size(), 3u);
    for (const auto& r : records) EXPECT_EQ(r.sweep_pos, 0);
    EXPECT_EQ(results.status & 0x02, 0);
    Send(10);
}

TEST_F(SweepOverTcp, ManualStopAndStartResumeSweepStartRestarts) {
    const std::vector<uint64_t> freqs = {10000000, 10100000, 10200000, 10300000,
                                         10400000, 10500000, 10600000, 10700000};
    LoadTable({.mode = 4, .mask = 0, .meas_time_ms = 10, .freqs_hz = freqs});
    Send(11);
    ReadAtLeast(2 * 8);
    Send(8);  // stop manual mode: discards the unread results
    EXPECT_TRUE(fixture_.console.WaitFor("Stop Manual Mode\n", std::chrono::seconds(60)));
    EXPECT_TRUE(Read().bytes.empty());
    const int32_t stopped_at = fixture_.server->Receiver().engine.SweepPos.load();

    Send(7);  // resumes at the same entry
    const auto resumed = ParseRecords(ReadAtLeast(8).bytes, 0, 0);
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed[0].sweep_pos, stopped_at);

    Send(8);
    Send(11);  // the sweep start begins at entry 0
    const auto restarted = ParseRecords(ReadAtLeast(8).bytes, 0, 0);
    ASSERT_FALSE(restarted.empty());
    EXPECT_EQ(restarted[0].sweep_pos, 0);
    Send(10);
}

TEST_F(SweepOverTcp, SecondStartWhileRunningMarksTheErrorWord) {
    LoadTable({.mode = 4, .mask = 0, .meas_time_ms = 10, .freqs_hz = {10000000}});
    Send(11);
    ASSERT_TRUE(fixture_.console.WaitFor("DspLibErrorState: 0\n", std::chrono::seconds(60)));
    // The first start called StartHW; the second must not call it again, nor stop.
    sim::SimDigitiser* digitiser = fixture_.server->Devices().SimulatedDigitiser();
    ASSERT_NE(digitiser, nullptr);
    const auto calls = digitiser->Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const sim::SimDigitiserCall& call) {
                                return call.entry == sim::SimDigitiserCall::Entry::kStartHW;
                            }),
              1);
    digitiser->ClearCalls();
    Send(7);
    EXPECT_TRUE(fixture_.console.WaitFor("DspLibErrorState: 8\n", std::chrono::seconds(60)))
        << fixture_.console.Captured();
    for (const sim::SimDigitiserCall& call : digitiser->Calls()) {
        EXPECT_NE(call.entry, sim::SimDigitiserCall::Entry::kStartHW);
        EXPECT_NE(call.entry, sim::SimDigitiserCall::Entry::kStopHW);
    }
    // The sweep goes on measuring.
    EXPECT_FALSE(ReadAtLeast(8).bytes.empty());
    Send(10);
    EXPECT_TRUE(fixture_.console.WaitFor("------ Fifo Full Detected: ", std::chrono::seconds(60)));
}

TEST_F(SweepOverTcp, QuasiPeakWithoutPeakSendsOnlyQuasiPeak) {
    LoadTable({.mode = 3, .mask = 0x02, .meas_time_ms = 20, .freqs_hz = {10003000}});
    Send(11);
    const Results results = ReadUntilDone();
    const auto records = ParseRecords(results.bytes, 1, 1669);
    ASSERT_EQ(records.size(), 1u);
    // One block only: the peak levels were computed for the correction, not sent. The
    // quasi-peak meter has not charged within 20 ms, so the tone reads well below its level.
    EXPECT_LT(records[0].blocks[0][834], 60.0);
    Send(10);
}

TEST_F(SweepOverTcp, SweepTableConsoleAndEmptyTableForBadCount) {
    SweepRequest r{.mode = 3, .mask = 1, .freqs_hz = {100000}};
    auto payload = EncodeSweepTable(r);
    StoreLeI32(payload.data() + 27, 2);  // one word more than the frame holds
    EXPECT_EQ(Send(6, payload), std::vector<uint8_t>{0x5A});
    StoreLeI32(payload.data() + 27, -1);
    EXPECT_EQ(Send(6, payload), std::vector<uint8_t>{0x5A});
    EXPECT_EQ(Send(6, EncodeSweepTable(r)), std::vector<uint8_t>{0x5A});
    EXPECT_TRUE(fixture_.console.WaitFor("Generator Level   0.0\n", std::chrono::seconds(60)));
    const std::string text = fixture_.console.Captured();
    EXPECT_NE(text.find("pSweepFreqTable[0]=100000\n\nSweep Table Received\nOperatingMode Mask "
                        "03\nFilter type 00\nInput Atten 0dB\nRF Input: A\nRF Out: 0\n"
                        "Generator On: 0\nGenerator Mode: 0\nGenerator Freq 0\n"
                        "Generator Level   0.0\n"),
              std::string::npos);
    // The two malformed counts gave empty tables: one table line in all.
    size_t lines = 0;
    for (size_t at = text.find("pSweepFreqTable["); at != std::string::npos;
         at = text.find("pSweepFreqTable[", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u);
}

TEST_F(SweepOverTcp, EmptyResultsReplyIsTwelveBytes) {
    const auto reply = Send(9);
    ASSERT_EQ(reply.size(), 12u);
    EXPECT_EQ(LoadLe32(reply.data() + 4), 0u);
}

// Config 0, every detector: 8 + 5 x 3009 x 4 bytes per record.
constexpr size_t kFullRecordBytes = 8 + 5 * 3009 * 4;

TEST_F(SweepOverTcp, ResultsRepliesCarryWholeRecordsUpToTheReplyLimit) {
    // Six records of 60 188 bytes: more than one reply holds, less than the ring.
    LoadTable({.mode = 3,
               .mask = 0x1f,
               .meas_time_ms = 10,
               .freqs_hz = {60000, 70000, 80000, 90000, 100000, 110000}});
    Send(11);
    engine::EngineState& engine = fixture_.server->Receiver().engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!engine.Status().Test(engine::kSweepDone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine.Status().Test(engine::kSweepDone));

    const Results first = Read();
    EXPECT_EQ(first.bytes.size(), 4 * kFullRecordBytes);  // 240 752 of at most 255 968
    const Results second = Read();
    EXPECT_EQ(second.bytes.size(), 2 * kFullRecordBytes);
    const auto a = ParseRecords(first.bytes, 5, 3009);
    const auto b = ParseRecords(second.bytes, 5, 3009);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0].sweep_pos, 0);
    EXPECT_EQ(b[0].sweep_pos, 4);
    EXPECT_EQ(b[1].sweep_pos, 5);
    EXPECT_EQ(first.status & 0x01, 0);
    Send(10);
}

TEST_F(SweepOverTcp, RingOverflowKeepsTheNewestRecordsWhole) {
    // Ten records of 60 188 bytes do not fit in the 524 288-byte ring unread.
    std::vector<uint64_t> freqs;
    for (int i = 0; i < 10; ++i) freqs.push_back(50000 + 5000 * static_cast<uint64_t>(i));
    LoadTable({.mode = 3, .mask = 0x1f, .meas_time_ms = 10, .freqs_hz = freqs});
    Send(11);
    engine::EngineState& engine = fixture_.server->Receiver().engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!engine.Status().Test(engine::kSweepDone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine.Status().Test(engine::kSweepDone));
    EXPECT_TRUE(fixture_.console.WaitFor("BUFFER OVERFLOOW\n", std::chrono::seconds(60)));

    Results all = Read();
    EXPECT_EQ(all.status & 0x01, 0x01);
    const Results rest = Read();
    all.bytes.insert(all.bytes.end(), rest.bytes.begin(), rest.bytes.end());
    const auto records = ParseRecords(all.bytes, 5, 3009);
    ASSERT_FALSE(records.empty());
    // Whole records, consecutive, ending with the last entry.
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(records[i].sweep_pos, 10 - static_cast<int32_t>(records.size() - i));
    Send(10);
}

TEST_F(SweepOverTcp, StopDiscardsUnreadResults) {
    LoadTable({.mode = 4, .mask = 0, .meas_time_ms = 10, .freqs_hz = {10000000}});
    Send(11);
    engine::EngineState& engine = fixture_.server->Receiver().engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (engine.Ring().UnreadBytes() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(engine.Ring().UnreadBytes(), 0u);
    Send(10);
    EXPECT_TRUE(Read().bytes.empty());
}

// A strong tone that drives the ADC past full scale at 0 dB (110 dBuV) but not at 10 dB, and
// one that stays over range even at 30 dB.
class SweepOverRange : public SweepOverTcp {
  protected:
    std::string SceneText() const override {
        return "receiver_noise = false\n"
               "[[tone]]\nfrequency_hz = 10.003e6\nlevel_dbuv = 115.0\n"
               "[[tone]]\nfrequency_hz = 20.003e6\nlevel_dbuv = 150.0\n";
    }
};

TEST_F(SweepOverRange, AttenuationStepsAndIsCountedOncePerRecord) {
    LoadTable({.mode = 3,
               .mask = 1,
               .meas_time_ms = 10,
               .attenuation_db = 0,
               .freqs_hz = {10003000, 10003000}});
    Send(11);
    const Results results = ReadUntilDone();
    const auto records = ParseRecords(results.bytes, 1, 1669);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(results.auto_atten, 2u);
    for (const auto& r : records) EXPECT_NEAR(r.blocks[0][834], 115.0, 1.0);
    EXPECT_EQ(results.status & 0x04, 0);  // an attenuation step was left each time
    Send(10);
}

TEST_F(SweepOverRange, MaxAttenuationIsReportedOnce) {
    LoadTable({.mode = 3, .mask = 1, .meas_time_ms = 10, .freqs_hz = {20003000}});
    Send(11);
    engine::EngineState& engine = fixture_.server->Receiver().engine;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!engine.Status().Test(engine::kSweepDone) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(engine.Status().Test(engine::kSweepDone));
    const Results first = Read();
    EXPECT_EQ(first.status & 0x04, 0x04) << fixture_.console.Captured();
    EXPECT_EQ(ParseRecords(first.bytes, 1, 1669).size(), 1u);
    EXPECT_EQ(Read().status & 0x04, 0);
    Send(10);
}

TEST_F(SweepOverTcp, FixedListModeForcesItsMeasurementTimeAndPeakOnly) {
    LoadTable({.mode = 6, .mask = 0x1f, .meas_time_ms = 20, .freqs_hz = {100000, 200000}});
    ASSERT_EQ(fixture_.Stop(), 0);  // the engine's fields are read once the server is still
    const engine::EngineState& engine = fixture_.server->Receiver().engine;
    EXPECT_EQ(engine.Settings().OperatingMode, 6);
    EXPECT_EQ(engine.Settings().MeasTime, 100);
    EXPECT_EQ(engine.Settings().DetectorMask, 1);
}

}  // namespace
}  // namespace zum::testing
