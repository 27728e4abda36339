// The sweep from the client's side: the sweep table request's bytes, the results reply and
// its records (every configuration's bin count, mask 0, malformed records), the entry plan
// of a range, the spectrum's CSV, the SVG plot, and zumctl's sweep, results and stop
// subcommands against the fake server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/fake_server.h"
#include "client/svg_plot.h"
#include "client/sweep_client.h"
#include "client/sweep_records.h"
#include "client/sweep_spectrum.h"
#include "client/zumctl/zumctl_app.h"
#include "client/zumctl_run.h"
#include "common/byte_order.h"
#include "platform/console.h"
#include "platform/interrupt_watch.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;
using Bytes = std::vector<uint8_t>;

// A record of entry `pos` with `mask`: detector block b holds 100 b + i / 8 at level i.
Bytes Record(int32_t pos, uint64_t freq_hz, uint16_t mask, uint32_t counter) {
    Bytes out;
    LeWriter<Bytes> w(out);
    w.I32(pos);
    const int32_t bins = LayoutOf(freq_hz).bin_count;
    for (int bit = 0; bit < kDetectorCount; ++bit) {
        if (!(mask & (1u << bit))) continue;
        for (int32_t i = 0; i < bins; ++i) w.F32(100.0f * static_cast<float>(bit) + i / 8.0f);
    }
    w.U32(counter);
    return out;
}

Bytes ResultsPayload(uint8_t status, uint32_t attenuation_cnt, const Bytes& records) {
    Bytes out;
    LeWriter<Bytes> w(out);
    w.U32(status);
    w.U32(static_cast<uint32_t>(records.size()));
    w.U32(attenuation_cnt);
    w.Bytes(records.data(), records.size());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(SweepTable, RequestBytesFieldByField) {
    SweepTable table;
    table.operating_mode = kModeContinuousSweep;
    table.detector_mask = 0x1F;
    table.filter_type = 2;
    table.meas_time_ms = 1000;
    table.attenuation_db = -10;
    table.rf_input = '2';
    table.rf_output = 1;
    table.generator_on = 1;
    table.generator_mode = 1;
    table.generator_freq_hz = 2000000000;  // needs the x10 multiplier
    table.generator_level = -20.5f;
    table.cal_bypass = 1;
    table.freqs_hz = {100000, 10737418200};  // x1, x10
    const auto encoded = EncodeSweepTableParameters(table);
    ASSERT_TRUE(encoded.ok());
    // The parameters begin at payload offset 4, after the tag.
    Bytes expected = {0x04, 0x1F, 0x00, 0x02, 0xE8, 0x03, 0xF6, 0xFF, 0xFF, 0xFF, '2', 1, 1, 1};
    const Bytes tail = {0x00, 0xC2, 0xEB, 0x4B,  // 200 000 000 | 01 << 30
                        0x00, 0x00, 0xA4, 0xC1,  // -20.5f
                        0x01, 0x02, 0x00, 0x00, 0x00, 0xA0, 0x86, 0x01, 0x00,  // 100 000
                        0xFC, 0xFF, 0xFF, 0x7F};  // 1 073 741 820 | 01 << 30
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(encoded.value(), expected);
    EXPECT_EQ(encoded->size() + 4, 31u + 4 * table.freqs_hz.size());  // words from offset 31
}

TEST(SweepTable, RefusesWhatNoRequestCarries) {
    SweepTable bad_word;
    bad_word.freqs_hz = {1073741825};  // from 2^30 Hz only multiples of 10
    EXPECT_EQ(EncodeSweepTableParameters(bad_word).error().kind, ErrorKind::kBadRequest);
    SweepTable too_long;
    too_long.freqs_hz.assign(MaxSweepEntries() + 1, 1000000);
    EXPECT_EQ(EncodeSweepTableParameters(too_long).error().kind, ErrorKind::kBadRequest);
    too_long.freqs_hz.pop_back();
    const auto fits = EncodeSweepTableParameters(too_long);
    ASSERT_TRUE(fits.ok());
    EXPECT_LE(fits->size() + 4, link::kMaxPayloadBytes);
}

TEST(ResultsReply, RecordsOfEveryConfigurationInOrder) {
    const std::vector<uint64_t> freqs = {100000, 10000000, 100000000};  // configurations 0, 1, 2
    const uint16_t mask = 0x05;                                         // peak and average
    const Bytes payload =
        ResultsPayload(kStatusSweepDone | kStatusMaxAttenuation, 7,
                       Concat({Record(0, freqs[0], mask, 1), Record(1, freqs[1], mask, 2),
                               Record(2, freqs[2], mask, 3)}));
    const auto reply = ParseResultsReply(payload, freqs, mask);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply->status, kStatusSweepDone | kStatusMaxAttenuation);
    EXPECT_EQ(reply->automatic_attenuation_cnt, 7u);
    ASSERT_EQ(reply->records.size(), 3u);
    const int32_t bins[] = {3009, 1669, 211};
    for (size_t r = 0; r < 3; ++r) {
        const SweepRecord& record = reply->records[r];
        EXPECT_EQ(record.sweep_pos, static_cast<int32_t>(r));
        EXPECT_EQ(record.result_counter, r + 1);
        ASSERT_EQ(record.levels_db[0].size(), static_cast<size_t>(bins[r]));
        ASSERT_EQ(record.levels_db[2].size(), static_cast<size_t>(bins[r]));
        EXPECT_TRUE(record.levels_db[1].empty());
        EXPECT_EQ(record.levels_db[0].back(), (bins[r] - 1) / 8.0f);
        EXPECT_EQ(record.levels_db[2][8], 201.0f);
    }
}

TEST(ResultsReply, MaskZeroRecordsAreEightBytes) {
    const std::vector<uint64_t> freqs = {50000000};
    const Bytes records = Concat({Record(0, freqs[0], 0, 41), Record(0, freqs[0], 0, 42)});
    ASSERT_EQ(records.size(), 16u);
    const auto reply = ParseResultsReply(ResultsPayload(0, 0, records), freqs, 0);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    ASSERT_EQ(reply->records.size(), 2u);
    EXPECT_EQ(reply->records[1].result_counter, 42u);
    // An empty ring: the 12-byte head alone.
    const auto empty = ParseResultsReply(ResultsPayload(0, 3, {}), freqs, 0x1F);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->records.empty());
    EXPECT_EQ(empty->automatic_attenuation_cnt, 3u);
}

TEST(ResultsReply, MalformedRepliesAreReportedNotReadPast) {
    const std::vector<uint64_t> freqs = {50000000, 60000000};
    const uint16_t mask = 0x01;
    const Bytes good = Record(0, freqs[0], mask, 1);
    Bytes short_record(good.begin(), good.end() - 1);
    Bytes with_tail = Concat({good, Bytes{1, 0, 0, 0}});
    Bytes counted_wrong = ResultsPayload(0, 0, good);
    StoreLe32(counted_wrong.data() + 4, static_cast<uint32_t>(good.size() + 4));
    const struct {
        const char* name;
        Bytes payload;
        const char* text;
    } cases[] = {
        {"short head", Bytes(11, 0), "shorter than its 12-byte head"},
        {"count differs", counted_wrong, "announces"},
        {"record cut short", ResultsPayload(0, 0, short_record), "needs 852 bytes, 851 left"},
        {"entry beyond the table", ResultsPayload(0, 0, Record(2, freqs[0], mask, 1)),
         "names entry 2 of a table of 2"},
        {"negative entry", ResultsPayload(0, 0, Record(-1, freqs[0], mask, 1)), "names entry -1"},
        {"bytes after the last record", ResultsPayload(0, 0, with_tail), "has only 4 bytes"},
    };
    for (const auto& c : cases) {
        const auto reply = ParseResultsReply(c.payload, freqs, mask);
        ASSERT_FALSE(reply.ok()) << c.name;
        EXPECT_EQ(reply.error().kind, ErrorKind::kBadReply) << c.name;
        EXPECT_NE(reply.error().text.find(c.text), std::string::npos)
            << c.name << ": " << reply.error().text;
    }
}

TEST(SweepPlan, StepsAndTilesPerConfiguration) {
    EXPECT_EQ(PlanSweepEntries(1000000, 1300000, 100000, 100),
              (std::vector<uint64_t>{1000000, 1100000, 1200000, 1300000}));
    EXPECT_EQ(PlanSweepEntries(5, 5, 1, 100), (std::vector<uint64_t>{5}));
    EXPECT_FALSE(PlanSweepEntries(2, 1, std::nullopt, 100));
    EXPECT_FALSE(PlanSweepEntries(1, 2, 0, 100));
    EXPECT_FALSE(PlanSweepEntries(0, 1000, 1, 100));

    // Without a step, entries tile from start across both configuration boundaries: each one
    // begins where the one before ended (within the rounding to whole Hz).
    const auto entries = PlanSweepEntries(9000, 60000000, std::nullopt, 1000);
    ASSERT_TRUE(entries);
    auto low_of = [](uint64_t f) { return static_cast<double>(f) - LayoutOf(f).SpanHz() / 2; };
    auto high_of = [](uint64_t f) { return static_cast<double>(f) + LayoutOf(f).SpanHz() / 2; };
    EXPECT_NEAR(low_of(entries->front()), 9000.0, 1.0);
    EXPECT_EQ(ConfigurationOf(entries->front()), 0);
    EXPECT_GT(high_of(entries->back()), 60000000.0);
    bool saw_configuration[3] = {false, false, false};
    for (size_t k = 0; k < entries->size(); ++k) {
        const uint64_t f = (*entries)[k];
        saw_configuration[ConfigurationOf(f)] = true;
        if (k > 0 && ConfigurationOf(f) < 2) {
            EXPECT_NEAR(low_of(f), high_of((*entries)[k - 1]), 1.0) << k;
        }
        // From 30 MHz on, entries lie on the frequency-plan rows and leave no gap.
        if (ConfigurationOf(f) == 2) {
            EXPECT_EQ(f % 5000000, 0u) << f;
            EXPECT_LE(low_of(f), high_of((*entries)[k - 1])) << k;
        }
    }
    EXPECT_TRUE(saw_configuration[0] && saw_configuration[1] && saw_configuration[2]);

    // A range above 30 MHz starts at the row whose cell holds its start.
    EXPECT_EQ(PlanSweepEntries(98000000, 106000000, std::nullopt, 100),
              (std::vector<uint64_t>{100000000, 105000000}));
    EXPECT_EQ(PlanSweepEntries(97000000, 103000000, std::nullopt, 100),
              (std::vector<uint64_t>{95000000, 100000000, 105000000}));
}

TEST(SweepPlan, EntriesGoWhereTheReceiverMeasures) {
    // Below 30 MHz an entry is measured where it is; from 30 MHz at the nearest plan row, a
    // tie going up, and above the plan at its last row.
    const struct {
        uint64_t entry_hz;
        uint64_t centre_hz;
    } centres[] = {
        {9000, 9000},           {29999999, 29999999},   {30000000, 30000000},
        {32499999, 30000000},   {32500000, 35000000},   {102000000, 100000000},
        {102500000, 105000000}, {299000000, 300000000}, {302500000, 300000000},
    };
    for (const auto& c : centres)
        EXPECT_EQ(MeasuredCentreHz(c.entry_hz), c.centre_hz) << c.entry_hz;

    std::string problem;
    const std::vector<uint64_t> asked = {98000000, 99000000, 100000000, 10000000, 102000000};
    const auto placed = PlaceEntries(asked, problem);
    ASSERT_TRUE(placed) << problem;
    EXPECT_EQ(placed->freqs_hz, (std::vector<uint64_t>{100000000, 10000000}));
    ASSERT_EQ(placed->notes.size(), 6u);
    EXPECT_EQ(placed->notes[0], "98000000 Hz is measured at the frequency-plan row 100000000 Hz");
    EXPECT_EQ(placed->notes[2], "99000000 Hz left out: 100000000 Hz is measured already");
    for (const uint64_t outside : {uint64_t{0}, uint64_t{8999}, uint64_t{302500001}}) {
        const std::vector<uint64_t> one = {outside};
        EXPECT_FALSE(PlaceEntries(one, problem)) << outside;
        EXPECT_NE(problem.find("outside the receiver's coverage"), std::string::npos) << problem;
    }

    // A range above the plan's last row ends at the row; a range ending between rows takes
    // the row whose cell holds the stop.
    EXPECT_EQ(PlanSweepEntries(290000000, 302500000, std::nullopt, 100),
              (std::vector<uint64_t>{290000000, 295000000, 300000000}));
    EXPECT_EQ(PlanSweepEntries(30000000, 37000000, std::nullopt, 100),
              (std::vector<uint64_t>{30000000, 35000000}));

    // The meter detectors' times: the longest of the configurations the entries touch.
    const std::vector<uint64_t> mixed = {100000, 40000000};
    const std::vector<uint64_t> vhf = {40000000};
    EXPECT_EQ(LongestForEntries(mixed, kMeterDefaultMs), 1000);
    EXPECT_EQ(LongestForEntries(vhf, kMeterSettledMs), 500);
}

TEST(SweepPlan, FrequencyTexts) {
    const struct {
        const char* text;
        std::optional<uint64_t> hz;
    } cases[] = {
        {"150000", 150000},     {"150k", 150000},
        {"150K", 150000},       {"30M", 30000000},
        {"1.5e6", 1500000},     {"10.0025M", 10002500},
        {"1G", 1000000000},     {"0x2710", 10000},
        {".5M", 500000},        {"0", 0},
        {"", std::nullopt},     {"-1", std::nullopt},
        {"+1", std::nullopt},   {"1m", std::nullopt},
        {"k", std::nullopt},    {"1.5.0", std::nullopt},
        {"inf", std::nullopt},  {"1e30", std::nullopt},
        {"30 M", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseFrequencyText(c.text), c.hz) << c.text;
}

TEST(Spectrum, LatestRecordPerEntryAtItsBinFrequencies) {
    const std::vector<uint64_t> freqs = {40000000};
    const uint16_t mask = 0x03;
    auto first = ParseResultsReply(ResultsPayload(0, 0, Record(0, freqs[0], mask, 1)), freqs, mask);
    ASSERT_TRUE(first.ok());
    std::vector<SweepRecord> records = first->records;
    records.push_back(records.front());
    records.back().levels_db[0].assign(211, 55.5f);
    const auto rows = SpectrumOf(records, freqs, mask);
    ASSERT_EQ(rows.size(), 211u);
    EXPECT_EQ(rows.front().freq_hz, 40000000.0 - 105 * 24000.0);
    EXPECT_EQ(rows[105].freq_hz, 40000000.0);
    EXPECT_EQ(rows[105].levels_db, (std::vector<float>{55.5f, 100.0f + 105 / 8.0f}));
    const std::string csv = SpectrumCsv(rows, mask);
    EXPECT_EQ(csv.substr(0, csv.find('\n', 20) + 1), "freq_hz,pk,qp\n37480000,55.5,100\n");

    // Configuration 0's spacing is not whole Hz; the CSV keeps the exact frequency.
    const std::vector<uint64_t> low = {100000};
    auto low_reply = ParseResultsReply(ResultsPayload(0, 0, Record(0, low[0], 1, 1)), low, 1);
    ASSERT_TRUE(low_reply.ok());
    const auto low_rows = SpectrumOf(low_reply->records, low, 1);
    EXPECT_NE(SpectrumCsv(low_rows, 1).find("\n29546.875,0.125\n"), std::string::npos);
}

TEST(SvgPlot, LogAxisLabelsTracesAndLegend) {
    std::vector<SpectrumTrace> traces = {
        {"pk", {{150000, 20}, {1e6, 60}, {30e6, std::nan("")}, {100e6, 35}}},
        {"a<b", {{150000, 10}, {100e6, 30}}}};
    const std::string svg = RenderSpectrumSvg(traces, "Sweep & scan");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_NE(svg.find("Sweep &amp; scan"), std::string::npos);
    EXPECT_NE(svg.find(">a&lt;b</text>"), std::string::npos);
    EXPECT_NE(svg.find("Level (dBµV)"), std::string::npos);
    for (const char* label :
         {">200 kHz<", ">1 MHz<", ">10 MHz<", ">50 MHz<", ">100 MHz<", ">60<", ">10<"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    EXPECT_EQ(svg.find(">100 kHz<"), std::string::npos);  // outside the data
    // Over more than three decades only the decades carry labels.
    const std::string wide = RenderSpectrumSvg({{"pk", {{9e3, 0}, {1e9, 10}}}}, "");
    EXPECT_NE(wide.find(">10 kHz<"), std::string::npos);
    EXPECT_NE(wide.find(">1 GHz<"), std::string::npos);
    EXPECT_EQ(wide.find(">20 kHz<"), std::string::npos);
    // A dense run of points is one polyline, a NaN point left out of it; where nothing was
    // measured (1.1 to 50 MHz here) the trace breaks instead of bridging the gap.
    SpectrumTrace dense{"pk", {}};
    for (int i = 0; i <= 100; ++i)
        dense.points.push_back({1e6 + 1e3 * i, i == 50 ? std::nan("") : 20.0});
    for (int i = 0; i <= 100; ++i) dense.points.push_back({50e6 + 1e4 * i, 30.0});
    const std::string gapped = RenderSpectrumSvg({dense}, "");
    std::vector<std::string> lines;
    for (size_t at = gapped.find("points=\""); at != std::string::npos;
         at = gapped.find("points=\"", at + 1)) {
        const size_t from = at + 8;
        lines.push_back(gapped.substr(from, gapped.find('"', from) - from));
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 100);
    EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 101);
    EXPECT_EQ(FrequencyLabel(46.875), "46.875 Hz");
    EXPECT_EQ(FrequencyLabel(2.5e9), "2.5 GHz");
}

// --- zumctl against a scripted server ---------------------------------------------------

using testing::Zumctl;
using testing::ZumctlRun;

// Answers 6 with the tag byte, 7, 8, 10 and 11 with a zero byte, and each 9 with the next of
// `reads` (the last one again once they are used up).
class ScriptedSweep {
  public:
    explicit ScriptedSweep(std::vector<Bytes> reads) : reads_(std::move(reads)) {}
    FakeResponse operator()(const ReceivedRequest& request) {
        Bytes reply;
        if (request.code == kCmdSetSweepTable) {
            reply.push_back(request.payload.at(0));
        } else if (request.code == kCmdReadResults) {
            const std::lock_guard<std::mutex> reads_lock(reads_mutex_);
            reply = reads_[std::min(next_, reads_.size() - 1)];
            ++next_;
        } else {
            reply.push_back(0);
        }
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    }

  private:
    std::mutex reads_mutex_;  // guards next_
    std::vector<Bytes> reads_;
    size_t next_ = 0;
};

FakeServer ScriptedServer(std::vector<Bytes> reads) {
    auto script = std::make_shared<ScriptedSweep>(std::move(reads));
    return FakeServer([script](const ReceivedRequest& r) { return (*script)(r); });
}

std::vector<uint32_t> CodesOf(const FakeServer& server) {
    std::vector<uint32_t> codes;
    for (const auto& request : server.Requests()) codes.push_back(request.code);
    return codes;
}

TEST(ZumctlSweep, SingleSweepReadsUntilDoneThenStopsAndPrintsCsv) {
    const uint16_t mask = 0x03;
    const std::vector<uint64_t> freqs = {40000000, 45000000};
    FakeServer server = ScriptedServer({
        ResultsPayload(0, 0, {}),
        ResultsPayload(0, 0, Record(0, freqs[0], mask, 1)),
        ResultsPayload(kStatusSweepDone, 0, Record(1, freqs[1], mask, 2)),
    });
    const std::filesystem::path svg_path = std::filesystem::temp_directory_path() /
                                           ("zumctl-sweep-" + std::to_string(getpid()) + ".svg");
    const ZumctlRun run =
        Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq", "40000000,45000000",
                "--detectors", "pk,qp", "--meas-time-ms", "250", "--attenuation", "20", "--poll-ms",
                "1", "--svg", svg_path.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CodesOf(server),
              (std::vector<uint32_t>{kCmdSetSweepTable, kCmdSweepStart, kCmdReadResults,
                                     kCmdReadResults, kCmdReadResults, kCmdSweepStop}));
    const Bytes table = server.Requests().front().payload;
    ASSERT_EQ(table.size(), 31u + 8);
    EXPECT_EQ(table[4], kModeSingleSweep);
    EXPECT_EQ(LoadLe16(&table[5]), mask);
    EXPECT_EQ(LoadLe16(&table[8]), 250);
    EXPECT_EQ(LoadLeI32(&table[10]), 20);
    EXPECT_EQ(LoadLeI32(&table[27]), 2);
    EXPECT_EQ(LoadLe32(&table[35]), 45000000u);

    std::istringstream lines(run.out);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(rows.size(), 1u + 2 * 211);
    EXPECT_EQ(rows[0], "freq_hz,pk,qp");
    EXPECT_EQ(rows[1 + 105], "40000000,13.125,113.125");
    EXPECT_EQ(rows.back(), "47520000,26.25,126.25");
    // The progress bar redraws on standard error as entries complete.
    EXPECT_NE(run.err.find("\rsweep [..............................] 0/2 entries"),
              std::string::npos);
    EXPECT_NE(run.err.find("\rsweep [###############...............] 1/2 entries"),
              std::string::npos);
    EXPECT_NE(run.err.find("\rsweep [##############################] 2/2 entries\n"),
              std::string::npos);

    std::ifstream svg_file(svg_path);
    const std::string svg((std::istreambuf_iterator<char>(svg_file)),
                          std::istreambuf_iterator<char>());
    std::filesystem::remove(svg_path);
    EXPECT_NE(svg.find(">pk</text>"), std::string::npos);
    EXPECT_NE(svg.find(">qp</text>"), std::string::npos);
}

TEST(ZumctlSweep, LostRecordsEndASingleSweepAtSweepDoneWithAWarning) {
    const std::vector<uint64_t> freqs = {40000000, 45000000};
    FakeServer server = ScriptedServer({
        ResultsPayload(kStatusRingOverflow | kStatusSweepDone, 3, Record(1, freqs[1], 1, 2)),
        ResultsPayload(kStatusSweepDone, 3, {}),
    });
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq",
                                  "40000000,45000000", "--poll-ms", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("zumctl: the server's result buffer overflowed; results were lost\n"),
              std::string::npos);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 211);  // entry 1 only
    // Automatic attenuation is reported in the text form too.
    EXPECT_NE(run.err.find("zumctl: over-range: the server raised the attenuation above 0 dB for "
                           "3 of the measurements"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
}

// A server that could not take the measurement configuration ends the run with SweepDone
// and no records: zumctl stops at once with the server's refusal and exits non-zero, in a
// single and in a continuous sweep, instead of waiting or printing an empty spectrum.
TEST(ZumctlSweep, SweepDoneWithoutTheRecordsIsAFailure) {
    for (const bool continuous : {false, true}) {
        SCOPED_TRACE(continuous);
        FakeServer server = ScriptedServer({
            ResultsPayload(0, 0, {}),
            ResultsPayload(kStatusSweepDone, 0, {}),
        });
        std::vector<std::string> args = {"--port",   std::to_string(server.Port()),
                                         "sweep",    "--freq",
                                         "40000000", "--poll-ms",
                                         "1",        "--max-wait-ms",
                                         "600000"};
        if (continuous) args.insert(args.end(), {"--continuous", "--passes", "2"});
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("zumctl: the server ended the sweep after 0 of " +
                               std::string(continuous ? "2" : "1") +
                               " entries without measuring the rest"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
    }
}

// What counts as unmeasured: records missing at SweepDone, unless a result-buffer overflow
// lost them.
TEST(SweepEnd, UnmeasuredOnlyWhenRecordsAreMissingWithoutAnOverflow) {
    const struct {
        uint8_t status_seen;
        size_t received;
        size_t expected;
        bool unmeasured;
    } cases[] = {{kStatusSweepDone, 2, 2, false},
                 {kStatusSweepDone, 1, 2, true},
                 {kStatusSweepDone, 0, 1, true},
                 {kStatusSweepDone | kStatusRingOverflow, 1, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        const auto error = SweepEndedUnmeasured(c.status_seen, c.received, c.expected);
        EXPECT_EQ(error.has_value(), c.unmeasured);
        if (error) {
            EXPECT_EQ(error->kind, ErrorKind::kRefused);
        }
    }
}

TEST(ZumctlSweep, GivesUpWhenNoResultComesAndStops) {
    FakeServer server = ScriptedServer({ResultsPayload(0, 0, {})});
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq",
                                  "40000000", "--poll-ms", "5", "--max-wait-ms", "50"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zumctl: no sweep result within 50 ms\n"), std::string::npos) << run.err;
    EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
}

TEST(ZumctlSweep, EntriesOffThePlanRowsAreMovedAndLabelledWhereMeasured) {
    // 102 MHz is measured at the 100 MHz row: the table carries the row once, and the levels
    // are labelled around it, not around the 102 MHz asked for.
    FakeServer server =
        ScriptedServer({ResultsPayload(kStatusSweepDone, 0, Record(0, 100000000, 1, 1))});
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq",
                                  "102M,98000000", "--poll-ms", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Bytes table = server.Requests().front().payload;
    EXPECT_EQ(LoadLeI32(&table[27]), 1);
    EXPECT_EQ(LoadLe32(&table[31]), 100000000u);
    EXPECT_NE(run.err.find("zumctl: 102000000 Hz is measured at the frequency-plan row "
                           "100000000 Hz\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("zumctl: 98000000 Hz left out"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("\n100000000,13.125\n"), std::string::npos);
}

TEST(ZumctlSweep, ARangeShowsOnlyItsOwnRows) {
    // One entry of 1669 x 3 kHz covers 10 to 15 MHz; the rows stop at --stop.
    FakeServer server =
        ScriptedServer({ResultsPayload(kStatusSweepDone, 0, Record(0, 12503500, 1, 1))});
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "sweep", "--start",
                                  "10M", "--stop", "10.5M", "--poll-ms", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(LoadLe32(&server.Requests().front().payload[31]), 12503500u);
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);
    double first_hz = -1;
    double last_hz = -1;
    while (std::getline(lines, line)) {
        last_hz = std::stod(line.substr(0, line.find(',')));
        if (first_hz < 0) first_hz = last_hz;
    }
    EXPECT_GE(first_hz, 10000000.0);
    EXPECT_LT(first_hz, 10003000.0);
    EXPECT_LE(last_hz, 10500000.0);
    EXPECT_GT(last_hz, 10497000.0);
}

TEST(ZumctlSweep, MeterDetectorsMeasureLongEnoughOrWarn) {
    const struct {
        std::vector<std::string> args;
        uint16_t meas_time_ms;
        bool warns;
    } cases[] = {
        {{"--freq", "40M"}, 100, false},
        {{"--freq", "40M", "--detectors", "pk,qp"}, 600, false},
        {{"--freq", "40M,10M", "--detectors", "av"}, 1000, false},
        {{"--freq", "40M", "--detectors", "rmsav", "--meas-time-ms", "500"}, 500, false},
        {{"--freq", "40M,10M", "--detectors", "qp", "--meas-time-ms", "500"}, 500, true},
        {{"--freq", "40M", "--detectors", "pk", "--meas-time-ms", "5"}, 5, false},
    };
    for (const auto& c : cases) {
        // The sweep ends at once: done, its records lost to a full result buffer (a sweep
        // done with records missing and nothing lost would be a refused configuration).
        FakeServer server =
            ScriptedServer({ResultsPayload(kStatusSweepDone | kStatusRingOverflow, 0, {})});
        std::vector<std::string> args = {"--port", std::to_string(server.Port()), "sweep",
                                         "--poll-ms", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ZumctlRun run = Zumctl(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(LoadLe16(&server.Requests().front().payload[8]), c.meas_time_ms) << c.args[1];
        EXPECT_EQ(run.err.find("more than 0.5 dB low at") != std::string::npos, c.warns) << run.err;
    }
}

TEST(ZumctlSweep, AStoppedAcquisitionEndsTheSweepWithAMessage) {
    // Results keep coming back empty, as from a server whose acquisition another client
    // stopped: the sweep ends after --stall-ms, long before --max-wait-ms.
    FakeServer server = ScriptedServer({ResultsPayload(0, 0, {})});
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq", "40M",
                                  "--poll-ms", "5", "--stall-ms", "100"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zumctl: the sweep stopped on the server: no result for 100 ms after 0 "
                           "of 1 measurements (stopped by another client?)\n"),
              std::string::npos)
        << run.err;
}

TEST(ZumctlSweep, InterruptStopsTheSweepOnTheServer) {
    FakeServer server = ScriptedServer({ResultsPayload(0, 0, {})});
    ZumctlRun run;
    std::thread sweeping([&] {
        run = Zumctl(
            {"--port", std::to_string(server.Port()), "sweep", "--freq", "40M", "--poll-ms", "5"});
    });
    // Once the sweep reads results, it watches for Ctrl+C.
    auto reads = [&] {
        const auto codes = CodesOf(server);
        return std::count(codes.begin(), codes.end(), kCmdReadResults);
    };
    while (reads() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    platform::InterruptWatch::Raise();
    sweeping.join();
    EXPECT_EQ(run.status, 130);
    EXPECT_NE(run.err.find("zumctl: interrupted; the sweep was stopped on the server\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
}

TEST(ZumctlSweep, ContinuousSweepCountsPassesAndJsonHoldsTheLatest) {
    const std::vector<uint64_t> freqs = {50000000};
    std::vector<Bytes> reads;
    for (uint32_t pass = 1; pass <= 3; ++pass) {
        Bytes record = Record(0, freqs[0], 1, pass);
        StoreLeF32(&record[4 + 4 * 105], 10.0f * static_cast<float>(pass));
        reads.push_back(ResultsPayload(0, 2, record));
    }
    FakeServer server = ScriptedServer(reads);
    const ZumctlRun run = Zumctl({"--port", std::to_string(server.Port()), "--json", "sweep",
                                  "--freq", "50000000", "--continuous", "--passes", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(server.Requests().front().payload.at(4), kModeContinuousSweep);
    EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
    EXPECT_EQ(run.out.rfind("{\"status\": 0, \"automatic_attenuation_cnt\": 2, \"records\": 3, "
                            "\"levels\": [",
                            0),
              0u)
        << run.out.substr(0, 120);
    EXPECT_NE(run.out.find("{\"freq_hz\": 50000000, \"pk\": 30}"), std::string::npos);
}

TEST(ZumctlSweep, MaxHoldKeepsTheLargestLevelOfEveryPass) {
    const std::vector<uint64_t> freqs = {50000000};
    std::vector<Bytes> reads;
    for (const float level : {10.0f, 30.0f, 20.0f}) {
        Bytes record = Record(0, freqs[0], 1, 1);
        StoreLeF32(&record[4 + 4 * 105], level);
        reads.push_back(ResultsPayload(0, 0, record));
    }
    FakeServer server = ScriptedServer(reads);
    const std::string port = std::to_string(server.Port());
    const ZumctlRun held = Zumctl(
        {"--port", port, "sweep", "--freq", "50M", "--continuous", "--passes", "3", "--max-hold"});
    ASSERT_EQ(held.status, 0) << held.err;
    EXPECT_NE(held.out.find("\n50000000,30\n"), std::string::npos);
    EXPECT_EQ(Zumctl({"--port", port, "sweep", "--freq", "50M", "--max-hold"}).status, 2);
}

TEST(ZumctlSweep, MalformedResultsFailAndStopTheSweep) {
    Bytes broken = ResultsPayload(0, 0, Record(0, 50000000, 1, 1));
    broken.pop_back();
    StoreLe32(&broken[4], static_cast<uint32_t>(broken.size() - 12));
    FakeServer server = ScriptedServer({broken});
    const ZumctlRun run =
        Zumctl({"--port", std::to_string(server.Port()), "sweep", "--freq", "50000000"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zumctl: results reply: record of entry 0 at byte 0 needs 852 bytes"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(CodesOf(server).back(), kCmdSweepStop);
}

TEST(ZumctlSweep, BadTablesAreRefusedBeforeAnythingIsSent) {
    FakeServer server = ScriptedServer({ResultsPayload(0, 0, {})});
    const std::string port = std::to_string(server.Port());
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{"sweep"}, "give the entries"},
        {{"sweep", "--freq", "1000000", "--start", "1"}, "not both"},
        {{"sweep", "--start", "1000000"}, "both --start and --stop"},
        {{"sweep", "--start", "2000000", "--stop", "1000000"}, "below --start"},
        {{"sweep", "--freq", "1073741825"}, "outside the receiver's coverage (9 kHz to 302.5 MHz)"},
        {{"sweep", "--freq", "0"}, "0 Hz lies outside the receiver's coverage"},
        {{"sweep", "--freq", "100000,8999"}, "8999 Hz lies outside"},
        {{"sweep", "--freq", "302500001"}, "302500001 Hz lies outside"},
        {{"sweep", "--freq", "-5"}, "not a frequency"},
        {{"sweep", "--start", "30M", "--stop", "1G"}, "reaches outside the receiver's coverage"},
        {{"sweep", "--start", "0", "--stop", "1M"}, "reaches outside"},
        {{"sweep", "--freq", "1M", "--passes", "3"},
         "--passes counts the passes of a --continuous"},
        {{"sweep", "--freq", "1000000", "--detectors", "pk,xx"}, "not a detector"},
        {{"sweep", "--freq", "1000000", "--attenuation", "5"}, "--attenuation"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ZumctlRun run = Zumctl(args);
        EXPECT_EQ(run.status, 2) << c.text;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    }
    EXPECT_TRUE(server.Requests().empty());
}

TEST(ZumctlSweep, ResultsAndStopForScripts) {
    const std::vector<uint64_t> freqs = {40000000};
    const Bytes record = Record(0, freqs[0], 1, 9);
    FakeServer server = ScriptedServer({ResultsPayload(kStatusSweepDone, 1, record)});
    const std::string port = std::to_string(server.Port());

    const ZumctlRun head = Zumctl({"--port", port, "results"});
    EXPECT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out, "status: 2\nresult bytes: 852\nautomatic attenuation count: 1\n");

    const ZumctlRun decoded = Zumctl({"--port", port, "results", "--freq", "40000000"});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.out.substr(0, decoded.out.find('\n', 14) + 1), "freq_hz,pk\n37480000,0\n");
    // Records of another sweep's detectors do not decode, and the message says why.
    const ZumctlRun other =
        Zumctl({"--port", port, "results", "--freq", "40000000", "--detectors", "pk,qp"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("give the --freq or --start/--stop and the --detectors it was "
                             "started with"),
              std::string::npos)
        << other.err;

    EXPECT_EQ(Zumctl({"--port", port, "stop"}).out, "stopped: sweep\n");
    EXPECT_EQ(Zumctl({"--port", port, "stop", "--manual"}).out, "stopped: manual mode\n");
    const auto codes = CodesOf(server);
    EXPECT_EQ(codes, (std::vector<uint32_t>{kCmdReadResults, kCmdReadResults, kCmdReadResults,
                                            kCmdSweepStop, kCmdStopManualMode}));
}

TEST(SweepClient, StartsAndStopsTakeOnlyAZeroByte) {
    FakeServer server([](const ReceivedRequest& request) {
        const Bytes reply = {request.code == kCmdStartManualMode ? uint8_t{1} : uint8_t{0}};
        return FakeResponse{testing::ReplyFrame(request.code, reply), false};
    });
    ClientOptions options;
    options.port = server.Port();
    Client client(options);
    EXPECT_TRUE(SweepStart(client).ok());
    EXPECT_TRUE(StopManualMode(client).ok());
    const auto refused = StartManualMode(client);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::kBadReply);
    EXPECT_EQ(CodesOf(server),
              (std::vector<uint32_t>{kCmdSweepStart, kCmdStopManualMode, kCmdStartManualMode}));
}

}  // namespace
}  // namespace zum::client
