// Calibration sweeps over real loopback TCP: a whole server in-process on the unpaced
// simulated receiver, with the scene's analogue ripple switched on and the outside generator
// on a simulated GPIB adapter of the test's own. Below 30 MHz the tracking DDS serves, above
// it the outside generator; the calibration's corrections must take the ripple out of a sweep
// of the same range.
//
// The simulated adapter handles the lines it receives on its own thread. The server's waits
// after each generator command are where the real generator settles; here they last until
// the adapter has handled the line just written (GpibFollowingSleeper), so a bin is never
// measured before the generator has moved to it, however the threads are scheduled.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"
#include "hardware/signal_generator.h"
#include "sim/scene.h"
#include "sim/sim_digitiser.h"
#include "sim/sim_gpib_generator.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;

constexpr uint32_t kTimeoutMs = 60000;
constexpr uint8_t kSweepDoneBit = 0x02;
constexpr uint8_t kSliceDoneBit = 0x08;

// ---- The scene -----------------------------------------------------------------------------

constexpr double kRippleDb = 1.5;
constexpr double kRipplePeriodHz = 2.0e6;
constexpr double kToneDbuv = 50.0;
constexpr float kCalLevelDbuv = 60.0f;

// The deviation of the analogue gain from nominal at `freq_hz`, as the scene sets it.
double Ripple(double freq_hz) {
    return kRippleDb * std::sin(2.0 * std::numbers::pi * freq_hz / kRipplePeriodHz);
}

int BinsOf(uint64_t freq_hz) {
    return freq_hz < 150000 ? 3009 : freq_hz < 30000000 ? 1669 : 211;
}

// One slice below 30 MHz (band 3, 3 kHz bins) and one above (band 21, 24 kHz bins).
constexpr uint64_t kHfCentreHz = 12500000;
constexpr uint64_t kVhfCentreHz = 100000000;

// A tone at the frequency of output bin `bin` of the slice at `centre_hz`.
struct ToneAtBin {
    size_t entry;
    uint64_t centre_hz;
    int bin;
    uint64_t freq_hz() const {
        const int bins = BinsOf(centre_hz);
        const double spacing = bins == 1669 ? 3000.0 : 24000.0;
        return static_cast<uint64_t>(static_cast<double>(centre_hz) +
                                     (bin - (bins - 1) / 2) * spacing);
    }
};
// Tones where the ripple is near its crest, its trough and zero.
const ToneAtBin kTones[] = {
    {0, kHfCentreHz, 834 - 333}, {0, kHfCentreHz, 834},       {0, kHfCentreHz, 834 + 333},
    {1, kVhfCentreHz, 105 - 21}, {1, kVhfCentreHz, 105 + 21}, {1, kVhfCentreHz, 105 + 62},
};

sim::SceneDescription RippleScene(bool with_tones) {
    sim::SceneDescription scene;
    scene.receiver_noise = false;
    scene.ripple_db = kRippleDb;
    scene.ripple_period_hz = kRipplePeriodHz;
    if (with_tones) {
        for (const ToneAtBin& t : kTones)
            scene.tones.push_back({static_cast<double>(t.freq_hz()), kToneDbuv});
    }
    return scene;
}

// ---- The settings database, read beside the server ------------------------------------------

std::vector<double> QueryDoubles(const std::string& path, const std::string& sql) {
    std::vector<double> values;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                values.push_back(sqlite3_column_double(stmt, 0));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return values;
}

double QueryOne(const std::string& path, const std::string& sql) {
    const auto values = QueryDoubles(path, sql);
    EXPECT_EQ(values.size(), 1u) << sql;
    return values.empty() ? -1.0 : values[0];
}

bool Execute(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(db);
    return ok;
}

// ---- Requests and records ----------------------------------------------------------------

struct CalTableRequest {
    uint8_t mode = 5;
    uint16_t mask = 1;
    uint16_t meas_time_ms = 1;
    int32_t attenuation_db = 0;
    float generator_level = kCalLevelDbuv;
    float cal_gen_level = kCalLevelDbuv;
    uint8_t preparation = 2;  // nothing deleted
    uint8_t verify_only = 0;
    std::vector<uint64_t> freqs_hz;
};

std::vector<uint8_t> EncodeCalTable(const CalTableRequest& r) {
    std::vector<uint8_t> payload(30 + 4 * r.freqs_hz.size(), 0);
    payload[0] = 0xC5;
    payload[4] = r.mode;
    StoreLe16(payload.data() + 5, r.mask);
    StoreLe16(payload.data() + 8, r.meas_time_ms);
    StoreLeI32(payload.data() + 10, r.attenuation_db);
    payload[14] = 'A';
    StoreLeF32(payload.data() + 16, r.generator_level);
    StoreLeF32(payload.data() + 20, r.cal_gen_level);
    payload[24] = r.preparation;
    payload[25] = r.verify_only;
    StoreLeI32(payload.data() + 26, static_cast<int32_t>(r.freqs_hz.size()));
    for (size_t i = 0; i < r.freqs_hz.size(); ++i)
        StoreLe32(payload.data() + 30 + 4 * i, *client::EncodeFrequencyWord(r.freqs_hz[i]));
    return payload;
}

std::vector<uint8_t> EncodeSweepTable(const std::vector<uint64_t>& freqs_hz) {
    std::vector<uint8_t> payload(31 + 4 * freqs_hz.size(), 0);
    payload[0] = 0x5A;
    payload[4] = 3;                     // single sweep
    StoreLe16(payload.data() + 5, 1);   // peak
    StoreLe16(payload.data() + 8, 10);  // ms
    StoreLeI32(payload.data() + 27, static_cast<int32_t>(freqs_hz.size()));
    for (size_t i = 0; i < freqs_hz.size(); ++i)
        StoreLe32(payload.data() + 31 + 4 * i, *client::EncodeFrequencyWord(freqs_hz[i]));
    return payload;
}

// One record: SweepPos, one block of levels (or none), the counter.
struct Record {
    int32_t sweep_pos = 0;
    std::vector<float> levels;
    uint32_t counter = 0;
};

// Splits result bytes into records whose level count follows from their entry.
std::vector<Record> ParseRecords(const std::vector<uint8_t>& bytes,
                                 const std::vector<uint64_t>& table, bool with_levels = true) {
    std::vector<Record> records;
    size_t at = 0;
    while (at + 8 <= bytes.size()) {
        Record r;
        r.sweep_pos = LoadLeI32(bytes.data() + at);
        if (r.sweep_pos < 0 || static_cast<size_t>(r.sweep_pos) >= table.size()) break;
        const size_t bins =
            with_levels ? static_cast<size_t>(BinsOf(table[static_cast<size_t>(r.sweep_pos)])) : 0;
        if (at + 8 + 4 * bins > bytes.size()) break;
        for (size_t i = 0; i < bins; ++i)
            r.levels.push_back(LoadLeF32(bytes.data() + at + 4 + 4 * i));
        r.counter = LoadLe32(bytes.data() + at + 4 + 4 * bins);
        records.push_back(std::move(r));
        at += 8 + 4 * bins;
    }
    EXPECT_EQ(at, bytes.size()) << "result bytes are not whole records";
    return records;
}

// ---- The simulated generator, followed ---------------------------------------------------

// Forwards the simulated generator's output to the server's scene once the server exists.
class SceneRelay final : public sim::OutsideGeneratorControl {
  public:
    void SetOutsideGenerator(bool on, double freq_hz, double level_dbuv) override {
        if (sim::Scene* s = scene.load(); s != nullptr)
            s->SetOutsideGenerator(on, freq_hz, level_dbuv);
    }
    std::atomic<sim::Scene*> scene{nullptr};
};

// The fixture's short waits, except that each wait after a generator command lasts until the
// adapter has handled the line just written. Every generator command is followed by one such
// wait; the frequency-and-level sequence of a slice above 30 MHz (a frequency line and a
// level line) adds one more that follows no line. The output sequence that comes right after
// it ("OUTP:STAT OFF" after that extra wait, frequency, level, "OUTP:STAT ON") has none; a
// lone "OUTP:STAT OFF" (the output step of a slice below 30 MHz) is not the start of one.
// `on_line` sees every line as it is accounted for, on the thread that wrote it (SetOnLine).
class GpibFollowingSleeper final : public ShortSleeper {
  public:
    void Follow(const sim::SimGpibGenerator* gpib) { gpib_ = gpib; }
    void SetOnLine(std::function<void(const std::string&)> on_line) {
        std::lock_guard<std::mutex> lock(mutex_);
        on_line_ = std::move(on_line);
    }

    void SleepMs(uint32_t duration_ms) override {
        if (duration_ms == hardware::kGeneratorCommandWaitMs && gpib_ != nullptr) AccountForLine();
        ShortSleeper::SleepMs(duration_ms);
    }

  private:
    static bool StartsWith(const std::string& text, const char* prefix) {
        return text.rfind(prefix, 0) == 0;
    }

    void AccountForLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lineless_wait_next_) {
            lineless_wait_next_ = false;
            after_lineless_wait_ = true;
            return;
        }
        if (!gpib_->WaitForLines(accounted_ + 1, std::chrono::seconds(60))) {
            ADD_FAILURE() << "the adapter did not receive line " << accounted_ + 1;
            return;
        }
        ++accounted_;
        follows_lineless_wait_.push_back(after_lineless_wait_);
        after_lineless_wait_ = false;
        const std::vector<std::string> lines = gpib_->LineTexts();
        const size_t a = accounted_;
        const bool output_sequence =
            a >= 3 && lines[a - 3] == "OUTP:STAT OFF" && follows_lineless_wait_[a - 3];
        lineless_wait_next_ = a >= 2 && StartsWith(lines[a - 1], "POW:AMPL") &&
                              StartsWith(lines[a - 2], "FREQ:CW") && !output_sequence;
        if (on_line_) on_line_(lines[a - 1]);
    }

    const sim::SimGpibGenerator* gpib_ = nullptr;
    std::mutex mutex_;  // guards the members below
    size_t accounted_ = 0;
    bool lineless_wait_next_ = false;
    bool after_lineless_wait_ = false;
    std::vector<bool> follows_lineless_wait_;  // per accounted line, from line 1
    std::function<void(const std::string&)> on_line_;
};

class CalibrationOverTcp : public ::testing::Test {
  protected:
    // The scene the server starts with.
    virtual sim::SceneDescription StartScene() const { return RippleScene(false); }

    void SetUp() override {
        ASSERT_EQ(gpib_.Start(), 0);
        sleeper_.Follow(&gpib_);
        fixture_.environment.sleeper = &sleeper_;
        fixture_.environment.settings.serial[2] = gpib_.PortPath();  // GeneratorComPort 2
        fixture_.environment.settings.sim.paced = false;
        const sim::SceneDescription scene = StartScene();
        std::string text =
            "receiver_noise = false\n[analog]\nripple_db = " + std::to_string(scene.ripple_db) +
            "\nripple_period_hz = " + std::to_string(scene.ripple_period_hz) + "\n";
        for (const auto& tone : scene.tones)
            text += "[[tone]]\nfrequency_hz = " + std::to_string(tone.freq_hz) +
                    "\nlevel_dbuv = " + std::to_string(tone.level_dbuv) + "\n";
        const auto path = fixture_.directory / "scene.toml";
        std::ofstream(path) << text;
        fixture_.environment.settings.sim.scene = path.string();
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
        relay_.scene = &fixture_.server->Devices().Scene();
        ClientOptions options;
        options.port = fixture_.Port();
        options.connect_timeout_ms = kTimeoutMs;
        options.reply_timeout_ms = kTimeoutMs;
        client_ = std::make_unique<Client>(options);
    }

    void TearDown() override {
        relay_.scene = nullptr;
        client_.reset();
        fixture_.Stop();
    }

    std::string DatabasePath() const { return fixture_.environment.settings.database.path; }

    std::vector<uint8_t> Send(uint32_t code, std::span<const uint8_t> payload = {}) {
        auto reply = client_->Raw(code, payload, kTimeoutMs);
        EXPECT_TRUE(reply.ok()) << "code " << code << ": " << reply.error().text;
        return reply.ok() ? *reply : std::vector<uint8_t>{};
    }

    void LoadCalTable(const CalTableRequest& r) {
        ASSERT_EQ(Send(26, EncodeCalTable(r)), std::vector<uint8_t>{0xC5});
    }

    struct Results {
        uint8_t status = 0;
        std::vector<uint8_t> bytes;
    };
    Results Read() {
        const auto reply = Send(9);
        Results results;
        if (reply.size() < 12) {
            ADD_FAILURE() << "short results reply";
            return results;
        }
        results.status = reply[0];
        results.bytes.assign(reply.begin() + 12, reply.end());
        return results;
    }

    // Starts the calibration and drives it as a client does: the results are read until a
    // slice is done, then the next frequency is asked for, until the sweep is done. Returns
    // the result bytes of each slice. The caller stops the calibration.
    std::vector<std::vector<uint8_t>> RunCalibration() {
        std::vector<std::vector<uint8_t>> slices(1);
        EXPECT_EQ(Send(27), std::vector<uint8_t>{0});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < deadline) {
            const Results r = Read();
            slices.back().insert(slices.back().end(), r.bytes.begin(), r.bytes.end());
            if ((r.status & kSweepDoneBit) != 0) return slices;
            if ((r.status & kSliceDoneBit) != 0) {
                EXPECT_EQ(Send(40), std::vector<uint8_t>{0});
                slices.emplace_back();
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no SweepDone\n" << fixture_.console.Captured();
        return slices;
    }

    // A single peak sweep over `freqs_hz` (10 ms per entry): the levels of each entry.
    std::vector<std::vector<float>> Sweep(const std::vector<uint64_t>& freqs_hz) {
        EXPECT_EQ(Send(6, EncodeSweepTable(freqs_hz)), std::vector<uint8_t>{0x5A});
        Send(11);
        std::vector<uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < deadline) {
            const Results r = Read();
            bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
            if ((r.status & kSweepDoneBit) != 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const Results tail = Read();
        bytes.insert(bytes.end(), tail.bytes.begin(), tail.bytes.end());
        Send(10);
        std::vector<std::vector<float>> levels;
        for (auto& r : ParseRecords(bytes, freqs_hz)) levels.push_back(std::move(r.levels));
        EXPECT_EQ(levels.size(), freqs_hz.size());
        return levels;
    }

    // The progress records of a slice hold every bin measured once, in order: record k has
    // bins 0 .. k measured and the others still at -180.
    static void ExpectBinByBin(const std::vector<Record>& records, size_t bins) {
        ASSERT_EQ(records.size(), bins);
        for (size_t k = 0; k < bins; ++k) {
            ASSERT_EQ(records[k].levels.size(), bins);
            EXPECT_NE(records[k].levels[k], -180.0f) << k;
            if (k + 1 < bins) {
                EXPECT_EQ(records[k].levels[k + 1], -180.0f) << k;
            }
            if (k > 0) {
                EXPECT_EQ(records[k].counter, records[k - 1].counter + 1);
            }
        }
    }

    size_t Count(const std::string& text) const {
        const std::string captured = fixture_.console.Captured();
        size_t n = 0;
        for (size_t at = captured.find(text); at != std::string::npos;
             at = captured.find(text, at + 1))
            ++n;
        return n;
    }

    SceneRelay relay_;
    sim::SimGpibGenerator gpib_{&relay_};
    GpibFollowingSleeper sleeper_;
    ServerFixture fixture_;
    std::unique_ptr<Client> client_;
};

// The scene's tones read with the ripple before calibration; a calibration run over one slice
// below 30 MHz (tracking DDS) and one above (outside generator), with the next-frequency
// handshake between them, stores corrections that take the ripple out of a sweep of the same
// two slices once the stop has reloaded them.
class CalibrationRemovesRipple : public CalibrationOverTcp {
  protected:
    sim::SceneDescription StartScene() const override { return RippleScene(true); }
};

TEST_F(CalibrationRemovesRipple, SweepAfterCalibrationReadsTheSceneLevels) {
    const std::vector<uint64_t> centres = {kHfCentreHz, kVhfCentreHz};
    const auto before = Sweep(centres);
    ASSERT_EQ(before.size(), 2u);
    for (const ToneAtBin& t : kTones) {
        SCOPED_TRACE(t.freq_hz());
        const float level = before[t.entry][static_cast<size_t>(t.bin)];
        // Below 30 MHz the tone reads its level plus the ripple; above, the plan's I/Q
        // exchange costs a further part of a dB at the tone's own bin.
        if (t.centre_hz == kHfCentreHz) {
            EXPECT_NEAR(level, kToneDbuv + Ripple(static_cast<double>(t.freq_hz())), 0.3);
        }
        if (std::abs(Ripple(static_cast<double>(t.freq_hz()))) > 1.0) {
            EXPECT_GT(std::abs(level - kToneDbuv), 0.5);
        }
    }

    // The calibration sees the generators only: the scene's tones are switched off for it.
    fixture_.server->Devices().Scene().Replace(RippleScene(false));
    LoadCalTable({.preparation = 1, .freqs_hz = centres});
    const auto slices = RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    ASSERT_EQ(slices.size(), 2u);
    for (size_t s = 0; s < slices.size(); ++s) {
        SCOPED_TRACE(s);
        // The slice below 30 MHz writes 11 MB of progress records, more than the ring holds
        // if the client falls behind for a moment (the other tests check the records of a
        // slice one by one); its last record always arrives, with every bin measured.
        const auto records = ParseRecords(slices[s], centres);
        ASSERT_FALSE(records.empty());
        for (const auto& r : records) EXPECT_EQ(r.sweep_pos, static_cast<int32_t>(s));
        const std::vector<float>& last = records.back().levels;
        ASSERT_EQ(last.size(), static_cast<size_t>(BinsOf(centres[s])));
        for (size_t i = 0; i < last.size(); ++i) EXPECT_NE(last[i], -180.0f) << i;
    }
    EXPECT_EQ(Count("----------------------- SET NEXT\n"), 1u);
    EXPECT_EQ(QueryOne(DatabasePath(), "SELECT COUNT(*) FROM tblCal_0dB WHERE CalFftSlice=3"),
              1669.0);
    EXPECT_EQ(QueryOne(DatabasePath(), "SELECT COUNT(*) FROM tblCal_0dB WHERE CalFftSlice=21"),
              211.0);

    fixture_.server->Devices().Scene().Replace(RippleScene(true));
    const auto after = Sweep(centres);
    ASSERT_EQ(after.size(), 2u);
    for (const ToneAtBin& t : kTones) {
        SCOPED_TRACE(t.freq_hz());
        EXPECT_NEAR(after[t.entry][static_cast<size_t>(t.bin)], kToneDbuv, 0.3);
    }
}

// A verify-only run measures with the stored corrections applied and stores nothing, whatever
// its preparation byte says. At 10 dB the seeded corrections (+10 dB) make up for the
// attenuator, so the records read the generator's level (with the ripple and, above 30 MHz,
// the fraction of a dB the plan's I/Q exchange costs) instead of 10 dB less.
TEST_F(CalibrationOverTcp, VerifyOnlyRunReportsCorrectedLevelsAndStoresNothing) {
    const std::string count_sql = "SELECT COUNT(*) FROM tblCal_10dB";
    const std::string sum_sql = "SELECT SUM(CalLevel) FROM tblCal_10dB";
    const double rows = QueryOne(DatabasePath(), count_sql);
    const double sum = QueryOne(DatabasePath(), sum_sql);

    LoadCalTable(
        {.attenuation_db = 10, .preparation = 0, .verify_only = 1, .freqs_hz = {kVhfCentreHz}});
    const auto slices = RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    ASSERT_EQ(slices.size(), 1u);
    const auto records = ParseRecords(slices[0], {kVhfCentreHz});
    ExpectBinByBin(records, 211);
    const std::vector<float>& levels = records.back().levels;
    for (size_t i = 2; i < levels.size(); ++i) {
        const double f = static_cast<double>(kVhfCentreHz) + (static_cast<double>(i) - 105) * 24000;
        EXPECT_NEAR(levels[i], kCalLevelDbuv + Ripple(f), 1.2) << i;
    }
    EXPECT_EQ(QueryOne(DatabasePath(), count_sql), rows);
    EXPECT_EQ(QueryOne(DatabasePath(), sum_sql), sum);
}

// A one-entry table ends with SweepDone and no "SET NEXT"; a next-frequency command past its
// last entry replies, says so in one line and changes nothing: no new slice, no tuning.
TEST_F(CalibrationOverTcp, OneEntryTableEndsWithSweepDoneAndNextPastTheEndChangesNothing) {
    LoadCalTable({.freqs_hz = {kVhfCentreHz}});
    const auto slices = RunCalibration();
    ASSERT_EQ(slices.size(), 1u);
    ExpectBinByBin(ParseRecords(slices[0], {kVhfCentreHz}), 211);
    EXPECT_EQ(Count("----------------------- SET NEXT\n"), 0u);

    const size_t lines = gpib_.Lines().size();
    const size_t resets = Count("----------------------- RESET NEXT\n");
    EXPECT_EQ(Send(40), std::vector<uint8_t>{0});
    EXPECT_TRUE(fixture_.console.WaitFor(
        "Next Frequency 4 Calib\nNext Frequency 4 Calib: no entry 1 in a calibration table of 1\n",
        std::chrono::seconds(60)));
    const Results r = Read();
    EXPECT_NE(r.status & kSweepDoneBit, 0);
    EXPECT_TRUE(r.bytes.empty());
    EXPECT_EQ(Count("----------------------- RESET NEXT\n"), resets);
    EXPECT_EQ(gpib_.Lines().size(), lines);
    EXPECT_EQ(fixture_.server->Receiver().engine.SweepPos.load(), 0);
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
}

// A start while a slice is done begins the calibration again at entry 0 and measures it: the
// start clears SliceDone with SweepDone, which would otherwise keep the slice's frame
// assembly suspended for good.
TEST_F(CalibrationOverTcp, StartWhileASliceIsDoneMeasuresEntryZeroAgain) {
    const std::vector<uint64_t> table = {kVhfCentreHz, kVhfCentreHz + 5000000};
    LoadCalTable({.freqs_hz = table});
    EXPECT_EQ(Send(27), std::vector<uint8_t>{0});
    const auto read_slice = [&] {
        std::vector<uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
        while (std::chrono::steady_clock::now() < deadline) {
            const Results r = Read();
            bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
            if ((r.status & kSliceDoneBit) != 0) return bytes;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "no SliceDone";
        return bytes;
    };
    ExpectBinByBin(ParseRecords(read_slice(), table), 211);
    EXPECT_EQ(Send(27), std::vector<uint8_t>{0});
    const auto again = ParseRecords(read_slice(), table);
    ExpectBinByBin(again, 211);
    for (const auto& r : again) EXPECT_EQ(r.sweep_pos, 0);
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
}

// What the outside generator receives for a slice above 30 MHz, from the start to the stop:
// the adapter set up, bin 0 set by the slice's tuning (its own step, the output switched on by
// the preparation, and the tracking packet's), then one frequency-and-level pair per further
// bin, 24 kHz apart, and the release.
TEST_F(CalibrationOverTcp, GpibLinesOfASliceAboveThirtyMegahertz) {
    LoadCalTable({.cal_gen_level = 63.5f, .freqs_hz = {kVhfCentreHz}});
    RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});

    char text[64];
    const auto freq = [&text](uint64_t hz) {
        std::snprintf(text, sizeof text, "FREQ:CW %fMHZ", static_cast<double>(hz) / 1e6);
        return std::string(text);
    };
    const std::string level = "POW:AMPL -43.500000";
    std::vector<std::string> expected = {"++addr 19", "++mode 0", "++mode 1", "++auto 0"};
    const uint64_t bin0 = kVhfCentreHz - 105 * 24000;
    for (const auto& line : {freq(bin0), level, std::string("OUTP:STAT OFF"), freq(bin0), level,
                             std::string("OUTP:STAT ON"), freq(bin0), level})
        expected.push_back(line);
    for (uint64_t bin = 1; bin < 211; ++bin) {
        expected.push_back(freq(bin0 + 24000 * bin));
        expected.push_back(level);
    }
    for (const char* line : {"OUTP:STAT OFF", "++loc", "++mode 0"}) expected.push_back(line);

    ASSERT_TRUE(gpib_.WaitForLines(expected.size(), std::chrono::seconds(60)));
    EXPECT_EQ(gpib_.LineTexts(), expected);
    for (const sim::SimGpibLine& line : gpib_.Lines()) {
        if (line.text.rfind("++", 0) != 0) {
            EXPECT_EQ(line.route, sim::SimGpibLine::Route::kGenerator) << line.text;
        }
    }
    // The generator was left off, on the last bin.
    const sim::OutsideGeneratorState state = fixture_.server->Devices().Scene().OutsideGenerator();
    EXPECT_FALSE(state.on);
    EXPECT_EQ(state.freq_hz, static_cast<double>(kVhfCentreHz + 105 * 24000));
    // The port is closed after the stop: a sweep's tuning sends the generator nothing.
    Sweep({kVhfCentreHz});
    EXPECT_EQ(gpib_.Lines().size(), expected.size());
}

// The stop reloads the correction table of the run's attenuation, and only that one: rows
// changed meanwhile in another table stay out of memory.
TEST_F(CalibrationOverTcp, StopAfterA20dBRunReloadsOnlyThatTable) {
    LoadCalTable({.attenuation_db = 20, .preparation = 1, .freqs_hz = {kVhfCentreHz}});
    RunCalibration();
    ASSERT_TRUE(Execute(DatabasePath(), "UPDATE tblCal_0dB SET CalLevel = 7.0"));
    ASSERT_TRUE(Execute(DatabasePath(), "UPDATE tblCal_10dB SET CalLevel = 7.0"));
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    EXPECT_EQ(Send(9).size(), 12u);  // the stop has finished: the ring is empty
    const std::vector<double> stored = QueryDoubles(
        DatabasePath(), "SELECT CalLevel FROM tblCal_20dB WHERE CalFftSlice=21 ORDER BY CalFreq");
    ASSERT_EQ(stored.size(), 211u);
    ASSERT_EQ(fixture_.Stop(), 0);  // the tables are read once the server is still

    const store::SettingsStore& store = fixture_.server->Store();
    const float* band21 = store.CalTableOf(store::CalTableId::k20dB).Row(21);
    double largest_deviation = 0.0;
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_FLOAT_EQ(band21[i], static_cast<float>(stored[i])) << i;
        largest_deviation = std::max(largest_deviation, std::abs(stored[i] - 20.0));
    }
    EXPECT_GT(largest_deviation, 1.0);  // the ripple was measured, not the seed
    EXPECT_EQ(store.CalTableOf(store::CalTableId::k0dB).Row(21)[0], 0.0f);
    EXPECT_EQ(store.CalTableOf(store::CalTableId::k10dB).Row(21)[0], 10.0f);
    EXPECT_EQ(store.CalTableOf(store::CalTableId::k30dB).Row(21)[0], 30.0f);
}

// A FIFO-full while a bin is measured discards that measurement and measures the same bin
// again: every bin still leaves exactly one progress record, in order, and the generator is
// not stepped again for it.
TEST_F(CalibrationOverTcp, FifoFullDuringASliceRepeatsTheBinWithoutAdvancing) {
    const std::string bin5 = "FREQ:CW 97.600000MHZ";
    sim::SimDigitiser* digitiser = fixture_.server->Devices().SimulatedDigitiser();
    ASSERT_NE(digitiser, nullptr);
    sleeper_.SetOnLine([&](const std::string& line) {
        if (line == bin5) digitiser->InjectStatus(sim::kStatusFifoFull);
    });
    LoadCalTable({.freqs_hz = {kVhfCentreHz}});
    const auto slices = RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    ASSERT_TRUE(
        fixture_.console.WaitFor("------ Fifo Full Detected: 1\n", std::chrono::seconds(60)))
        << fixture_.console.Captured();
    sleeper_.SetOnLine(nullptr);

    ASSERT_EQ(slices.size(), 1u);
    ExpectBinByBin(ParseRecords(slices[0], {kVhfCentreHz}), 211);
    EXPECT_EQ(Count("FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\nMeasure Recalculated\n"), 1u);
    size_t bin5_lines = 0;
    for (const std::string& line : gpib_.LineTexts()) bin5_lines += line == bin5 ? 1 : 0;
    EXPECT_EQ(bin5_lines, 1u);
}

// The target table follows RequestedAttenuation (15 is none of the five levels: the 0 dB
// table). The preparation byte takes effect when the run's first slice passes the
// plausibility check, not when the table arrives: 0 clears the whole target table, 1 replaces
// the band of each stored slice, other values and verify-only tables delete nothing.
TEST_F(CalibrationOverTcp, TablePreparationTakesEffectWithTheFirstStoredSlice) {
    const std::string path = DatabasePath();
    const auto rows = [&path](const char* table, const std::string& where = "1=1") {
        return QueryOne(path, std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + where);
    };
    const double at0 = rows("tblCal_0dB"), pre = rows("tblCal_Pre");
    const double at20 = rows("tblCal_20dB"), at30 = rows("tblCal_30dB");
    const double band0 = rows("tblCal_10dB", "CalFftSlice=0");
    const double band8 = rows("tblCal_10dB", "CalFftSlice=8");
    ASSERT_GT(at0, 211.0);

    LoadCalTable({.attenuation_db = 15, .preparation = 0, .freqs_hz = {kVhfCentreHz}});
    EXPECT_EQ(rows("tblCal_0dB"), at0);
    RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    EXPECT_EQ(rows("tblCal_0dB"), 211.0);
    EXPECT_EQ(rows("tblCal_0dB", "CalFftSlice=21"), 211.0);

    // Entries in bands 8 and 21: only the measured band 21 is replaced.
    const double band21 = rows("tblCal_10dB", "CalFftSlice=21");
    ASSERT_TRUE(Execute(path,
                        "INSERT INTO tblCal_10dB (CalFftSlice,CalFreq,CalLevel) VALUES "
                        "(21,1,0.0)"));
    LoadCalTable({.attenuation_db = 10, .preparation = 1, .freqs_hz = {kVhfCentreHz}});
    EXPECT_EQ(rows("tblCal_10dB", "CalFftSlice=21"), band21 + 1);
    RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    EXPECT_EQ(rows("tblCal_10dB", "CalFftSlice=21"), 211.0);
    EXPECT_EQ(rows("tblCal_10dB", "CalFftSlice=0"), band0);
    EXPECT_EQ(rows("tblCal_10dB", "CalFftSlice=8"), band8);

    LoadCalTable({.attenuation_db = 20, .preparation = 2, .freqs_hz = {kVhfCentreHz}});
    EXPECT_EQ(rows("tblCal_20dB"), at20);
    LoadCalTable(
        {.attenuation_db = 30, .preparation = 0, .verify_only = 1, .freqs_hz = {kVhfCentreHz}});
    EXPECT_EQ(rows("tblCal_30dB"), at30);
    LoadCalTable(
        {.attenuation_db = -10, .preparation = 1, .verify_only = 1, .freqs_hz = {kVhfCentreHz}});
    EXPECT_EQ(rows("tblCal_Pre"), pre);
    Read();  // the last table's texts, printed after its reply, are out
    EXPECT_EQ(Count("----------------------- RESET NEXT\n"), 5u);
}

// A slice centred on 30 MHz is received on the conversion path: the outside generator serves
// all its bins, the lower ones below 30 MHz included, and the stored corrections are those of
// the receiver's own gain (the scene's ripple), not the distance to an empty input.
TEST_F(CalibrationOverTcp, SliceCentredOn30MHzStoresTheCorrectionsOfTheGenerator) {
    constexpr uint64_t kCentreHz = 30000000;
    LoadCalTable({.preparation = 1, .freqs_hz = {kCentreHz}});
    const auto slices = RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    ASSERT_EQ(slices.size(), 1u);
    ExpectBinByBin(ParseRecords(slices[0], {kCentreHz}), 211);
    EXPECT_EQ(Count("refused"), 0u) << fixture_.console.Captured();
    const auto levels =
        QueryDoubles(DatabasePath(), "SELECT CalLevel FROM tblCal_0dB WHERE CalFftSlice=7");
    ASSERT_EQ(levels.size(), 211u);
    for (size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], 0.0, 2.5) << i;
    // The generator was switched on at the first bin, 27.48 MHz.
    const std::vector<std::string> lines = gpib_.LineTexts();
    const auto on = std::find(lines.begin(), lines.end(), "OUTP:STAT ON");
    ASSERT_NE(on, lines.end());
    EXPECT_EQ(*(on - 2), "FREQ:CW 27.480000MHZ");
}

// A slice that never saw the known signal (the generator's tone does not reach the input) is
// refused with one line naming the band: nothing is stored and the table, whose preparation
// asked for it to be cleared, keeps every row it had.
TEST_F(CalibrationOverTcp, SliceWithoutTheSignalIsRefusedAndTheTableKept) {
    const std::string path = DatabasePath();
    const std::string count_sql = "SELECT COUNT(*) FROM tblCal_0dB";
    const std::string sum_sql = "SELECT SUM(CalLevel) FROM tblCal_0dB";
    const double rows = QueryOne(path, count_sql);
    const double sum = QueryOne(path, sum_sql);
    relay_.scene = nullptr;
    LoadCalTable({.preparation = 0, .freqs_hz = {kVhfCentreHz}});
    RunCalibration();
    EXPECT_EQ(Send(28), std::vector<uint8_t>{0});
    EXPECT_EQ(Count("Calibration of band 21 refused, nothing stored: bin 0 at 97480000 Hz read "),
              1u)
        << fixture_.console.Captured();
    EXPECT_EQ(QueryOne(path, count_sql), rows);
    EXPECT_EQ(QueryOne(path, sum_sql), sum);
}

// A table that selects more than one detector is answered, then refused with its message:
// the previous table, mode, settings and target stay, nothing is deleted, and the server goes
// on serving.
TEST_F(CalibrationOverTcp, TableWithTwoDetectorsIsRefusedAndTheServerKeepsServing) {
    LoadCalTable({.meas_time_ms = 3, .freqs_hz = {kVhfCentreHz}});
    Read();  // the table's texts, printed after its reply, are out
    const std::string path = DatabasePath();
    const double rows = QueryOne(path, "SELECT COUNT(*) FROM tblCal_10dB");
    fixture_.console.ClearCaptured();

    LoadCalTable({.mode = 6,
                  .mask = 0x05,
                  .meas_time_ms = 7,
                  .attenuation_db = 10,
                  .preparation = 0,
                  .freqs_hz = {kHfCentreHz, 17500000}});
    EXPECT_TRUE(fixture_.console.WaitFor(
        "Generator Level  60.0\nERROR: 1 detector allowed in calibration mode\n",
        std::chrono::seconds(60)))
        << fixture_.console.Captured();
    EXPECT_EQ(Send(9).size(), 12u);  // still serving
    EXPECT_EQ(Count("RESET NEXT"), 0u);
    EXPECT_EQ(QueryOne(path, "SELECT COUNT(*) FROM tblCal_10dB"), rows);

    ASSERT_EQ(fixture_.Stop(), 0);
    core::Server& server = *fixture_.server;
    const engine::EngineState& engine = server.Receiver().engine;
    EXPECT_EQ(engine.Settings().OperatingMode, 5);
    EXPECT_EQ(engine.Settings().DetectorMask, 1);
    EXPECT_EQ(engine.Settings().MeasTime, 3);
    EXPECT_EQ(server.Receiver().preselector.RequestedAttenuation(), 0);
    EXPECT_EQ(server.Receiver().sweep.pSweepFreqTable, std::vector<uint64_t>{kVhfCentreHz});
    EXPECT_EQ(server.Store().CurrentCalTable(), store::CalTableId::k0dB);
}

}  // namespace
}  // namespace zum::testing
