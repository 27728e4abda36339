// The calibration from the client's side: the slice plan of a range or a list, the bin
// frequencies of a slice, the calibration table request's bytes, the per-band summary, the
// slice handshake against a scripted calibration server on loopback (normal run, a server
// that ends early, one that stalls, a malformed reply), and zumctl's calibrate subcommand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/calibration_client.h"
#include "client/calibration_plan.h"
#include "client/client.h"
#include "client/command_codes.h"
#include "client/fake_server.h"
#include "client/zumctl_run.h"
#include "common/byte_order.h"
#include "platform/interrupt_watch.h"
#include "platform/sleeper.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;
using Bytes = std::vector<uint8_t>;

TEST(CalibrationPlan, RangesTakeOneSliceAtTheCentreOfEveryBandTheyTouch) {
    struct Case {
        uint64_t start_hz;
        uint64_t stop_hz;
        std::vector<uint64_t> centres_hz;
    };
    const std::vector<Case> cases = {
        {9000, 100000, {79500}},                               // band 0: 9 kHz to 150 kHz
        {100000, 6000000, {79500, 2575000, 7500000}},          // bands 0, 1 (150 kHz to 5 MHz), 2
        {12000000, 12000000, {12500000}},                      // one frequency: its band
        {25000000, 35000000, {27500000, 30000000, 35000000}},  // from 30 MHz on plan rows: 6 to 8
        {296000000, 1000000000, {295000000}},                  // band 60 reaches to the top
    };
    for (const Case& c : cases) {
        const auto centres = PlanCalibrationRange(c.start_hz, c.stop_hz);
        ASSERT_TRUE(centres) << c.start_hz;
        EXPECT_EQ(*centres, c.centres_hz) << c.start_hz << " .. " << c.stop_hz;
        for (size_t i = 0; i < centres->size(); ++i)
            EXPECT_EQ(CalBandOf((*centres)[i]), CalBandOf(c.start_hz) + static_cast<int32_t>(i));
    }
    EXPECT_FALSE(PlanCalibrationRange(20000000, 10000000));
}

TEST(CalibrationPlan, ListsAreSortedAndRefuseTwoSlicesInOneBand) {
    std::string problem;
    // Sorted, so that the server's clearing of the bands from the first entry's to the
    // last's covers every slice.
    const std::vector<uint64_t> unsorted = {47500000, 2575000, 12500000};
    EXPECT_EQ(PlanCalibrationList(unsorted, problem),
              (std::vector<uint64_t>{2575000, 12500000, 47500000}));

    const std::vector<uint64_t> shared = {12500000, 41000000, 11000000};
    EXPECT_FALSE(PlanCalibrationList(shared, problem));
    EXPECT_EQ(problem,
              "11000000 Hz and 12500000 Hz lie in the same band 3; a band holds the corrections "
              "of one slice");
    EXPECT_FALSE(PlanCalibrationList({}, problem));
    EXPECT_EQ(problem, "no slice centres");
}

TEST(CalibrationPlan, BinFrequenciesAreTruncatedTowardTheCentre) {
    struct Case {
        uint64_t centre_hz;
        int32_t bin;
        int64_t freq_hz;
    };
    const std::vector<Case> cases = {
        {100000, 0, 100000 - 70500},
        {100000, 1, 100000 - 70453},
        {100000, 1504, 100000},
        {100000, 1505, 100000 + 46},
        {100000, 3008, 100000 + 70500},
        {12500000, 0, 12500000 - 2502000},
        {12500000, 1668, 12500000 + 2502000},
        {42500000, 0, 42500000 - 2520000},
        {42500000, 106, 42500000 + 24000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CalBinFreqHz(c.centre_hz, c.bin), c.freq_hz) << c.centre_hz << " bin " << c.bin;
    }
}

TEST(CalibrationTable, RequestBytesFieldByField) {
    CalibrationTable table;
    table.detector_mask = 0x01;
    table.meas_time_ms = 300;
    table.attenuation_db = -10;
    table.generator_level = 75.5f;
    table.known_level = 81.25f;
    table.preparation = CalTablePreparation::kClearTable;
    table.verify_only = true;
    table.centres_hz = {2575000, 2000000000};  // the second needs the x10 multiplier
    const auto parameters = EncodeCalSweepTableParameters(table);
    ASSERT_TRUE(parameters) << parameters.error().text;
    // Offsets of the payload, the 4-byte tag before the parameters.
    Bytes payload = {'Z', 'C', 0, 0};
    payload.insert(payload.end(), parameters->begin(), parameters->end());
    ASSERT_EQ(payload.size(), 30u + 8);
    EXPECT_EQ(payload[4], kModeCalibrationSweep);
    EXPECT_EQ(LoadLe16(&payload[5]), 0x01);
    EXPECT_EQ(LoadLe16(&payload[8]), 300);
    EXPECT_EQ(LoadLeI32(&payload[10]), -10);
    EXPECT_EQ(payload[14], '1');
    EXPECT_EQ(LoadLeF32(&payload[16]), 75.5f);
    EXPECT_EQ(LoadLeF32(&payload[20]), 81.25f);
    EXPECT_EQ(payload[24], 0);
    EXPECT_EQ(payload[25], 1);
    EXPECT_EQ(LoadLeI32(&payload[26]), 2);
    EXPECT_EQ(LoadLe32(&payload[30]), 2575000u);
    EXPECT_EQ(LoadLe32(&payload[34]), 0x40000000u | 200000000u);

    table.centres_hz = {200000000000};  // no frequency word holds it
    const auto refused = EncodeCalSweepTableParameters(table);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::kBadRequest);
}

TEST(CalibrationTable, TargetTableByAttenuation) {
    EXPECT_STREQ(CalTableNameOf(-10), "tblCal_Pre");
    EXPECT_STREQ(CalTableNameOf(0), "tblCal_0dB");
    EXPECT_STREQ(CalTableNameOf(15), "tblCal_0dB");
    EXPECT_STREQ(CalTableNameOf(20), "tblCal_20dB");
    EXPECT_STREQ(CalTableNameOf(30), "tblCal_30dB");
}

TEST(CalibrationSummary, CorrectionsAndResidualsOverTheMeasuredBins) {
    std::vector<float> levels(211, kUnmeasuredLevelDb);
    levels[0] = 79.0f;  // correction +1
    levels[1] = 82.0f;  // -2, the largest in magnitude
    levels[2] = 80.5f;  // -0.5
    const BandSummary s = SummariseSlice(42500000, levels, 80.0f, false);
    EXPECT_EQ(s.band, 9);
    EXPECT_EQ(s.bin_count, 211);
    EXPECT_EQ(s.points, 3);  // bins from the first -180 dB on are not yet measured
    EXPECT_FLOAT_EQ(s.min_db, -2.0f);
    EXPECT_FLOAT_EQ(s.max_db, 1.0f);
    EXPECT_FLOAT_EQ(s.mean_db, -0.5f);
    EXPECT_FLOAT_EQ(s.worst_db, -2.0f);
    EXPECT_EQ(s.worst_freq_hz, 42500000 - 104 * 24000);

    const BandSummary r = SummariseSlice(42500000, levels, 80.0f, true);
    EXPECT_FLOAT_EQ(r.worst_db, 2.0f);
    EXPECT_FLOAT_EQ(r.min_db, -1.0f);
    EXPECT_EQ(SummariseSlice(42500000, {}, 80.0f, false).points, 0);
}

// A server that runs calibrations the way the real one hands them out: the table, the start,
// then each results read measures `bins_per_read` more bins of the current slice and brings
// one progress record; the slice's end shows in the status of the read that brings its last
// record; next-frequency moves to the next slice. The receiver reads every bin `ripple_db`
// (a sine over frequency) below the known level, or, verifying, `residual_db` above it.
struct CalibrationScript {
    int32_t bins_per_read = 60;
    double ripple_db = 1.5;
    float residual_db = 0.25f;
    bool done_after_first_slice = false;  // reports SweepDone at the end of slice 0
    bool stall = false;                   // never measures anything
    bool broken_record = false;           // the first record names an entry past the table
    bool ring_overflow = false;           // reports RingOverflow in every read
    bool store_fails = false;             // the status reports each slice's store failed

    bool refuse_last_slice = false;       // the last slice ends at once: SweepDone, no record
};

class ScriptedCalibration {
  public:
    explicit ScriptedCalibration(CalibrationScript script) : script_(script) {}

    FakeResponse operator()(const ReceivedRequest& request) {
        const std::lock_guard<std::mutex> state_lock(state_mutex_);
        Bytes reply = {0};
        switch (request.code) {
            case kCmdSetCalSweepTable:
                TakeTable(request.payload);
                reply = {request.payload.at(0)};
                break;
            case kCmdCalSweepStart:
                BeginSlice(0);
                break;
            case kCmdCalNextFrequency:
                BeginSlice(slice_ + 1);
                status_ &= static_cast<uint8_t>(~kStatusSliceDone);
                break;
            case kCmdReadResults:
                reply = Results();
                break;
            case kCmdGetServerStatus:
                reply = Status();
                break;
            case kCmdSetTrGenFreqLev:
                reply = {request.payload.at(0)};
                break;
            default:
                break;
        }
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    }

  private:
    void TakeTable(const Bytes& payload) {
        known_ = LoadLeF32(&payload[20]);
        verify_ = payload[25] == 1;
        centres_.clear();
        const int32_t n = LoadLeI32(&payload[26]);
        for (int32_t i = 0; i < n; ++i)
            centres_.push_back(LoadLe32(&payload[30 + 4 * static_cast<size_t>(i)]));
        status_ = 0;
    }
    void BeginSlice(size_t slice) {
        slice_ = slice;
        measured_ = 0;
        if (slice_ < centres_.size())
            levels_.assign(static_cast<size_t>(LayoutOf(centres_[slice_]).bin_count),
                           kUnmeasuredLevelDb);
    }
    Bytes Results() {
        Bytes records;
        const auto bins = static_cast<int32_t>(levels_.size());
        if (script_.refuse_last_slice && slice_ + 1 == centres_.size()) status_ |= kStatusSweepDone;
        if (!script_.stall && (status_ & kStatusSweepDone) == 0 && slice_ < centres_.size() &&
            measured_ < bins) {
            const int32_t until = std::min(bins, measured_ + script_.bins_per_read);
            for (; measured_ < until; ++measured_) {
                const double f = static_cast<double>(CalBinFreqHz(centres_[slice_], measured_));
                const double ripple = script_.ripple_db * std::sin(2 * std::numbers::pi * f / 7e6);
                levels_[static_cast<size_t>(measured_)] =
                    verify_ ? known_ + script_.residual_db : known_ - static_cast<float>(ripple);
            }
            LeWriter<Bytes> w(records);
            w.I32(script_.broken_record ? static_cast<int32_t>(centres_.size())
                                        : static_cast<int32_t>(slice_));
            for (const float level : levels_) w.F32(level);
            w.U32(++counter_);
            if (measured_ == bins) {
                const bool last = slice_ + 1 == centres_.size() || script_.done_after_first_slice;
                status_ |= last ? kStatusSweepDone : kStatusSliceDone;
                if (!verify_) ++stores_;  // the slice's corrections were stored
            }
        }
        Bytes out;
        LeWriter<Bytes> w(out);
        w.U32(status_ | (script_.ring_overflow ? kStatusRingOverflow : 0));
        w.U32(static_cast<uint32_t>(records.size()));
        w.U32(0);
        w.Bytes(records.data(), records.size());
        return out;
    }

    // The server's status: the outcome of the calibration store once a slice was stored.
    Bytes Status() const {
        const std::string reason = script_.store_fails ? "tblCal_0dB: database is locked" : "";
        Bytes out;
        LeWriter<Bytes> w(out);
        w.U8(0);
        w.U8(stores_ > 0 ? 1 : 0);
        if (stores_ > 0) {
            w.U8(4);
            w.U32(stores_);
            w.U8(script_.store_fails ? 0 : 1);
            w.U16(static_cast<uint16_t>(reason.size()));
            w.Bytes(reason.data(), reason.size());
        }
        w.U8(0);
        return out;
    }

    const CalibrationScript script_;
    std::mutex state_mutex_;  // guards everything below: the fake's thread answers
    float known_ = 0.0f;
    bool verify_ = false;
    std::vector<uint64_t> centres_;
    size_t slice_ = 0;
    int32_t measured_ = 0;
    std::vector<float> levels_;
    uint8_t status_ = 0;
    uint32_t counter_ = 0;
    uint32_t stores_ = 0;
};

FakeServer CalibrationServer(CalibrationScript script = {}) {
    auto fake = std::make_shared<ScriptedCalibration>(script);
    return FakeServer([fake](const ReceivedRequest& r) { return (*fake)(r); });
}

std::vector<uint32_t> CodesOf(const FakeServer& server) {
    std::vector<uint32_t> codes;
    for (const auto& request : server.Requests()) codes.push_back(request.code);
    return codes;
}

// The codes with each run of results reads counted: {9, 9, 9} becomes one entry 9 and the
// count beside it.
std::vector<std::pair<uint32_t, int>> CodeRuns(const FakeServer& server) {
    std::vector<std::pair<uint32_t, int>> runs;
    for (const uint32_t code : CodesOf(server)) {
        if (!runs.empty() && runs.back().first == code) {
            ++runs.back().second;
        } else {
            runs.emplace_back(code, 1);
        }
    }
    return runs;
}

Client ClientOf(const FakeServer& server) {
    ClientOptions options;
    options.port = server.Port();
    return Client(options);
}

CalibrationTable TwoSliceTable() {
    CalibrationTable table;
    table.known_level = 80.0f;
    table.centres_hz = {12500000, 40000000};  // 1669 and 211 bins
    return table;
}

TEST(CalibrationRun, DrivesEverySliceThroughTheHandshakeAndStops) {
    FakeServer server = CalibrationServer();
    Client client = ClientOf(server);
    platform::InstantSleeper sleeper;
    std::vector<CalibrationProgress> progress;
    CalibrationRunOptions options;
    options.on_progress = [&progress](const CalibrationProgress& p) { progress.push_back(p); };
    const auto run = RunCalibration(client, TwoSliceTable(), sleeper, options);
    ASSERT_TRUE(run) << run.error().text;

    // 1669 bins at 60 a read: 28 reads bring records, the 28th with SliceDone, and one more
    // finds nothing left before the next slice; 211 bins: 4 reads and the empty one.
    const std::vector<std::pair<uint32_t, int>> expected = {
        {kCmdSetCalSweepTable, 1}, {kCmdCalSweepStart, 1}, {kCmdReadResults, 29},
        {kCmdCalNextFrequency, 1}, {kCmdReadResults, 5},   {kCmdCalSweepStop, 1}};
    EXPECT_EQ(CodeRuns(server), expected);

    ASSERT_EQ(run->slices.size(), 2u);
    EXPECT_EQ(run->slices[0].records, 28u);
    ASSERT_EQ(run->slices[0].levels_db.size(), 1669u);
    ASSERT_EQ(run->slices[1].levels_db.size(), 211u);
    EXPECT_EQ(MeasuredBins(run->slices[1].levels_db), 211);
    EXPECT_EQ(run->status_seen, kStatusSliceDone | kStatusSweepDone);

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front().slice, 0u);
    EXPECT_EQ(progress.front().bins_done, 60);
    EXPECT_EQ(progress.front().total_bins, 1669u + 211u);
    EXPECT_EQ(progress.back().slice, 1u);
    EXPECT_EQ(progress.back().bins_done, 211);
    EXPECT_EQ(progress.back().total_bins_done, 1669u + 211u);
    EXPECT_EQ(sleeper.Calls(), 0u);  // the end of each slice came with records
}

TEST(CalibrationRun, FailuresStopTheServerAndSayWhy) {
    struct Case {
        const char* what;
        CalibrationScript script;
        ErrorKind kind;
        std::string text;
    };
    CalibrationScript early;
    early.done_after_first_slice = true;
    CalibrationScript stall;
    stall.stall = true;
    CalibrationScript broken;
    broken.broken_record = true;
    CalibrationScript refused;
    refused.refuse_last_slice = true;
    const std::string last_bins =
        std::to_string(LayoutOf(TwoSliceTable().centres_hz.back()).bin_count);
    const std::vector<Case> cases = {
        {"done early", early, ErrorKind::kBadReply,
         "the server reported the calibration done at slice 1 of 2"},
        {"stall", stall, ErrorKind::kNoReply,
         "no calibration progress within 1000 ms (slice 1 of 2)"},
        {"broken", broken, ErrorKind::kBadReply,
         "results reply: record at byte 0 names entry 2 of a table of 2"},
        {"refused configuration", refused, ErrorKind::kRefused,
         "the server ended slice 2 of 2 after 0 of " + last_bins +
             " bins without measuring the rest (it could not take the measurement "
             "configuration; its console says why)"},
    };
    for (const Case& c : cases) {
        FakeServer server = CalibrationServer(c.script);
        Client client = ClientOf(server);
        platform::InstantSleeper sleeper;
        CalibrationRunOptions options;
        options.poll_ms = 100;
        options.max_wait_ms = 1000;
        const auto run = RunCalibration(client, TwoSliceTable(), sleeper, options);
        ASSERT_FALSE(run) << c.what;
        EXPECT_EQ(run.error().kind, c.kind) << c.what;
        EXPECT_EQ(run.error().text, c.text) << c.what;
        EXPECT_EQ(CodesOf(server).back(), kCmdCalSweepStop) << c.what;
        if (c.script.stall) {
            EXPECT_EQ(sleeper.Calls(), 10u);  // waited in polls, not in time
        }
    }
}

TEST(CalibrationClient, CommandsTakeOnlyTheirAcknowledgement) {
    FakeServer server([](const ReceivedRequest& request) {
        const Bytes reply = {request.code == kCmdCalNextFrequency ? uint8_t{1} : uint8_t{0}};
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    });
    Client client = ClientOf(server);
    EXPECT_TRUE(CalSweepStart(client).ok());
    EXPECT_TRUE(CalSweepStop(client).ok());
    const auto refused = CalNextFrequency(client);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::kBadReply);
    // The tag echo must be the tag's first byte ('Z'), not a zero byte.
    const auto echo = SetCalSweepTable(client, TwoSliceTable());
    ASSERT_FALSE(echo);
    EXPECT_EQ(echo.error().kind, ErrorKind::kBadReply);
}

std::vector<std::string> Lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ZumctlCalibrate, CalibratesThenVerifiesAndSummarisesPerBand) {
    CalibrationScript script;
    script.bins_per_read = 100;
    FakeServer server = CalibrationServer(script);
    const std::filesystem::path csv_path =
        std::filesystem::temp_directory_path() /
        ("zumctl-calibrate-" + std::to_string(getpid()) + ".csv");
    const testing::ZumctlRun run = testing::Zumctl(
        {"--port", std::to_string(server.Port()), "calibrate", "--start", "40000000", "--stop",
         "45000000", "--attenuation", "20", "--known-level", "70", "--generator-level", "65",
         "--verify", "--poll-ms", "1", "--bins-csv", csv_path.string()});
    ASSERT_EQ(run.status, 0) << run.err;

    // Every bin of both slices in the CSV: bin 105 of the first is its centre, read 0.25 dB
    // above the known level in the verification.
    std::ifstream csv_file(csv_path);
    std::vector<std::string> csv_lines;
    for (std::string line; std::getline(csv_file, line);) csv_lines.push_back(line);
    std::filesystem::remove(csv_path);
    ASSERT_EQ(csv_lines.size(), 1u + 2 * 211);
    EXPECT_EQ(csv_lines[0], "freq_hz,band,measured_db,correction_db,verify_db");
    EXPECT_EQ(csv_lines[1 + 105].substr(0, 12), "40000000,9,7");
    EXPECT_EQ(csv_lines[1 + 105].substr(csv_lines[1 + 105].rfind(',')), ",70.25");

    // Two passes: the calibration of bands 9 and 10, then the verification of the same.
    const auto requests = server.Requests();
    std::vector<const ReceivedRequest*> tables;
    for (const auto& request : requests)
        if (request.code == kCmdSetCalSweepTable) tables.push_back(&request);
    ASSERT_EQ(tables.size(), 2u);
    for (const ReceivedRequest* table : tables) {
        const Bytes& p = table->payload;
        ASSERT_EQ(p.size(), 30u + 8);
        EXPECT_EQ(LoadLeI32(&p[10]), 20);
        EXPECT_EQ(LoadLeF32(&p[16]), 65.0f);
        EXPECT_EQ(LoadLeF32(&p[20]), 70.0f);
        EXPECT_EQ(LoadLe32(&p[30]), 40000000u);
        EXPECT_EQ(LoadLe32(&p[34]), 45000000u);
    }
    EXPECT_EQ(tables[0]->payload[24], 1);  // the calibrated bands are cleared first
    EXPECT_EQ(tables[0]->payload[25], 0);
    EXPECT_EQ(tables[1]->payload[24], 2);  // the verification touches nothing
    EXPECT_EQ(tables[1]->payload[25], 1);
    // The stop, then the tracking generator back off (nothing was set before).
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].code, kCmdCalSweepStop);
    EXPECT_EQ(requests.back().code, kCmdSetTrGenFreqLev);
    EXPECT_EQ(requests.back().payload.at(4), 0);

    // The ripple's corrections lie within +-1.5 dB; the verification's residual is 0.25 dB.
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[0], "table: tblCal_20dB");
    EXPECT_EQ(lines[4], "slice centres (Hz): 40000000 45000000");
    EXPECT_NE(run.out.find("largest residual (dB): 0.25\n"), std::string::npos) << run.out;
    size_t band_rows = 0;
    for (const std::string& line : lines) {
        std::istringstream row(line);
        int band = 0;
        uint64_t centre = 0;
        int points = 0;
        double min_db = 0, max_db = 0, mean_db = 0, residual_db = 0;
        if (!(row >> band >> centre >> points >> min_db >> max_db >> mean_db >> residual_db))
            continue;
        ++band_rows;
        EXPECT_EQ(points, 211) << line;
        EXPECT_GE(min_db, -1.5) << line;
        EXPECT_LE(max_db, 1.5) << line;
        EXPECT_GT(max_db - min_db, 1.0) << line;  // the ripple shows in the corrections
        EXPECT_DOUBLE_EQ(residual_db, 0.25) << line;
    }
    EXPECT_EQ(band_rows, 2u) << run.out;

    // Progress on standard error: slice k of n, the bin, the time left; each pass ends its line.
    EXPECT_NE(run.err.find("\rcalibrate slice 1/2 bin 100/211 ["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("\rcalibrate slice 2/2 bin 211/211 [####################] 0s left"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\rverify slice 2/2 bin 211/211"), std::string::npos) << run.err;
}

TEST(ZumctlCalibrate, SetsTheGeneratorBackToWhatZumctlLastSetAndShowsIt) {
    FakeServer server = CalibrationServer();
    const std::string port = std::to_string(server.Port());
    const testing::ZumctlRun before = testing::Zumctl({"--port", port, "trgen", "get"});
    EXPECT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out.rfind("generator: off\nsource: nothing recorded", 0), 0u) << before.out;

    ASSERT_EQ(testing::Zumctl({"--port", port, "trgen", "set", "on", "1000000", "62.5"}).status, 0);
    const testing::ZumctlRun run =
        testing::Zumctl({"--port", port, "calibrate", "--freq", "40000000", "--poll-ms", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto requests = server.Requests();
    const ReceivedRequest& last = requests.back();
    ASSERT_EQ(last.code, kCmdSetTrGenFreqLev);
    EXPECT_EQ(last.payload.at(4), 1);
    EXPECT_EQ(LoadLe32(&last.payload[5]), 1000000u);
    EXPECT_EQ(LoadLeF32(&last.payload[9]), 62.5f);

    const testing::ZumctlRun after = testing::Zumctl({"--port", port, "trgen", "get"});
    EXPECT_EQ(after.out.rfind("generator: on\nfrequency (Hz): 1000000\nlevel: 62.5\n", 0), 0u)
        << after.out;
}

TEST(ZumctlCalibrate, InterruptStopsTheCalibrationAndSwitchesTheGeneratorOff) {
    CalibrationScript script;
    script.stall = true;  // no slice ever ends
    FakeServer server = CalibrationServer(script);
    testing::ZumctlRun run;
    std::thread calibrating([&] {
        run = testing::Zumctl({"--port", std::to_string(server.Port()), "calibrate", "--freq",
                               "12500000", "--poll-ms", "2"});
    });
    auto reads = [&] {
        const auto codes = CodesOf(server);
        return std::count(codes.begin(), codes.end(), kCmdReadResults);
    };
    while (reads() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    platform::InterruptWatch::Raise();
    calibrating.join();
    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.err.find("zumctl: interrupted at slice 1 of 1; the calibration was stopped on "
                           "the server\n"),
              std::string::npos)
        << run.err;
    const auto requests = server.Requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].code, kCmdCalSweepStop);
    EXPECT_EQ(requests.back().code, kCmdSetTrGenFreqLev);
    EXPECT_EQ(requests.back().payload.at(4), 0);
}

TEST(ZumctlCalibrate, VerifyOnlyStoresNothingAndReportsResidualsAsJsonWithItsWarnings) {
    CalibrationScript script;
    script.ring_overflow = true;
    FakeServer server = CalibrationServer(script);
    const testing::ZumctlRun run =
        testing::Zumctl({"--port", std::to_string(server.Port()), "--json", "calibrate", "--freq",
                         "295000000", "--verify-only", "--prepare", "all", "--poll-ms", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;  // 295 MHz is a plan row
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().payload[25], 1);
    const std::vector<uint32_t> codes = CodesOf(server);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), kCmdSetCalSweepTable), 1);
    EXPECT_NE(run.out.find("\"table\": \"tblCal_0dB\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"stored\": \"nothing (verify only)\""), std::string::npos);
    EXPECT_NE(run.out.find("\"max_residual_db\": 0.25"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("zumctl: the server's result buffer overflowed during the "
                           "verification; the summary may miss bins (the server stored every bin "
                           "it measured)\n"),
              std::string::npos)
        << run.err;
}

// The server measured every slice, but storing the corrections failed: zumctl says so with
// the server's reason and exits with 1 instead of printing what it would have stored.
TEST(ZumctlCalibrate, FailedStoreOfTheCorrectionsExitsWithTheServersReason) {
    CalibrationScript script;
    script.store_fails = true;
    FakeServer server = CalibrationServer(script);
    const testing::ZumctlRun run =
        testing::Zumctl({"--port", std::to_string(server.Port()), "calibrate", "--freq", "12500000",
                         "--poll-ms", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("zumctl: calibration store failed: tblCal_0dB: database is locked\n"),
              std::string::npos)
        << run.err;
}

TEST(ZumctlCalibrate, CentresBetweenPlanRowsAreWarnedAbout) {
    FakeServer server = CalibrationServer();
    const testing::ZumctlRun run =
        testing::Zumctl({"--port", std::to_string(server.Port()), "calibrate", "--freq",
                         "42500000,27500000", "--poll-ms", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("zumctl: warning: 42500000 Hz is not on a row of the default "
                           "frequency plan (every 5 MHz from 30 MHz); the receiver measures "
                           "around the nearest row\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("27500000 Hz is not"), std::string::npos);  // below 30 MHz: no rows
}

TEST(ZumctlCalibrate, BadArgumentsAreRefusedBeforeAnythingIsSent) {
    FakeServer server = CalibrationServer();
    const std::string port = std::to_string(server.Port());
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--freq", "1000000", "--start", "1000000", "--stop", "2000000"},
         "zumctl: give either --freq or --start/--stop, not both\n"},
        {{"--start", "1000000"}, "zumctl: a range needs both --start and --stop\n"},
        {{"--start", "2000000", "--stop", "1000000"}, "zumctl: --stop lies below --start\n"},
        {{}, "zumctl: give the slices: --freq, or --start and --stop\n"},
        {{"--freq", "11000000,12500000"},
         "zumctl: 11000000 Hz and 12500000 Hz lie in the same band 3; a band holds the "
         "corrections of one slice\n"},
        {{"--freq", "12500000", "--verify", "--verify-only"},
         "zumctl: give --verify or --verify-only, not both\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--port", port, "calibrate"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const testing::ZumctlRun run = testing::Zumctl(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, c.message);
    }
    const testing::ZumctlRun bad_table =
        testing::Zumctl({"--port", port, "calibrate", "--freq", "1000000", "--attenuation", "15"});
    EXPECT_EQ(bad_table.status, 2);
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace zum::client
