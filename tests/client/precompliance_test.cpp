// The precompliance layer on its own: limit lines and transducer factors interpolated on log
// frequency (the shipped files among them), transducer chains against hand-computed sums,
// the peak search's spacing, subranges and acceptance offset, the scan setups (every shipped
// template, and the mistakes a setup can hold), and the verdict of a final row.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/precompliance/limit_line.h"
#include "client/precompliance/peak_search.h"
#include "client/precompliance/scan_report.h"
#include "client/precompliance/scan_setup.h"
#include "client/precompliance/transducer.h"

namespace zum::client::precompliance {
namespace {

const std::string kData = std::string(ZUM_SOURCE_DIR) + "/data/";

LimitLine Limit(const std::string& file) {
    std::string problem;
    auto limit = LoadLimitLine(kData + "limits/" + file, problem);
    EXPECT_TRUE(limit) << problem;
    return limit ? *limit : LimitLine{};
}

TEST(LimitLine, InterpolatesOnLogFrequencyAndTakesTheLowerValueAtAStep) {
    const LimitLine qp = Limit("en55032_class_b_conducted_qp.csv");
    EXPECT_EQ(qp.name, "EN 55032 class B conducted, quasi-peak");
    EXPECT_EQ(qp.detector_bit, 1);
    EXPECT_EQ(qp.unit, "dBuV");
    const double geometric_middle_hz = std::sqrt(150e3 * 500e3);
    const struct {
        double freq_hz;
        std::optional<double> level_db;
    } cases[] = {
        {150e3, 66.0},
        {geometric_middle_hz, 61.0},
        {500e3, 56.0},
        {1e6, 56.0},
        {5e6, 56.0},  // the step: the lower limit holds at the edge
        {5.000001e6, 60.0},
        {30e6, 60.0},
        {149999, std::nullopt},
        {30.1e6, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto level = qp.levels.At(c.freq_hz);
        ASSERT_EQ(level.has_value(), c.level_db.has_value()) << c.freq_hz;
        if (level) {
            EXPECT_NEAR(*level, *c.level_db, 1e-6) << c.freq_hz;
        }
    }
    // The shipped radiated limits: class B at 10 m, 30 and 37 dBuV/m either side of 230 MHz.
    const LimitLine radiated = Limit("en55032_class_b_radiated_10m_qp.csv");
    EXPECT_EQ(radiated.unit, "dBuV/m");
    EXPECT_EQ(radiated.levels.At(100e6), 30.0);
    EXPECT_EQ(radiated.levels.At(230e6), 30.0);
    EXPECT_EQ(radiated.levels.At(300e6), 37.0);
    EXPECT_EQ(Limit("en55032_class_a_conducted_av.csv").levels.At(1e6), 60.0);
    EXPECT_EQ(Limit("en55032_class_a_radiated_3m_qp.csv").levels.At(50e6), 50.0);
}

TEST(LimitLine, FilesThatAreNotLimitsAreRefusedWithTheReason) {
    const struct {
        const char* text;
        const char* problem;
    } cases[] = {
        {"# detector: qp\n# unit: dBuV\n150k,60\n", "fewer than two points"},
        {"# detector: qp\n# unit: dBuV\nfreq,level\n150k,60\n30M,x\n", "line 5 is not"},
        {"# detector: qp\n# unit: dBuV\n30M,60\n150k,60\n", "ascending"},
        {"# detector: peak\n# unit: dBuV\n150k,60\n30M,60\n", "no detector"},
        {"# detector: qp\n# unit: dBm\n150k,60\n30M,60\n", "dBuV or dBuV/m"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseLimitLine(c.text, problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
    std::string problem;
    EXPECT_FALSE(LoadLimitLine(kData + "limits/no-such-file.csv", problem));
    EXPECT_NE(problem.find("cannot read"), std::string::npos);
}

Transducer Part(const std::string& text) {
    std::string problem;
    auto part = ParseTransducer(text, problem);
    EXPECT_TRUE(part) << problem;
    return part ? *part : Transducer{};
}

TEST(TransducerChain, SumsEachPartInterpolatedOnLogFrequency) {
    const Transducer cable = Part("# name: cable\n# unit: dB\n30M,0.5\n1G,3.0\n");
    const Transducer antenna = Part("# name: antenna\n# unit: dB/m\n30M,18\n100M,9\n300M,14\n");
    const Transducer preamp = Part("# name: preamp\n# unit: dB\n9k,-20\n1G,-20\n");
    const TransducerChain chain({cable, antenna, preamp});
    EXPECT_EQ(chain.Unit(), "dBuV/m");
    // By hand: cable 0.5 + 2.5 x log(100/30) / log(1000/30) = 1.35837 dB; antenna 9 dB/m.
    EXPECT_NEAR(*chain.FactorAt(100e6), 1.35837 + 9.0 - 20.0, 1e-4);
    // 200 MHz: cable 0.5 + 2.5 x log(200/30) / log(1000/30) = 1.85256; antenna
    // 9 + 5 x log(2) / log(3) = 12.15465.
    EXPECT_NEAR(*chain.FactorAt(200e6), 1.85256 + 12.15465 - 20.0, 1e-4);
    EXPECT_FALSE(chain.FactorAt(400e6));  // beyond the antenna's points
    EXPECT_EQ(chain.UncoveredPart(30e6, 300e6), std::nullopt);
    EXPECT_EQ(chain.UncoveredPart(30e6, 1e9), "antenna");
    EXPECT_EQ(TransducerChain({cable, preamp}).Unit(), "dBuV");
    EXPECT_EQ(TransducerChain().FactorAt(1e6), 0.0);

    // The shipped examples load.
    for (const char* file : {"attenuator_10db.csv", "example_cable.csv",
                             "example_antenna_factor.csv", "example_preamplifier.csv"}) {
        std::string problem;
        EXPECT_TRUE(LoadTransducer(kData + "transducers/" + file, problem)) << problem;
    }
    std::string problem;
    EXPECT_FALSE(ParseTransducer("# unit: dBuV\n1M,1\n2M,1\n", problem));
}

TEST(PeakSearch, SpacingSubrangesAndAcceptance) {
    // A flat limit of 50 dB; peaks (local maxima) at 1, 1.01, 2, 3, 4 and 6 MHz.
    LimitLine limit{"flat", 0, "dBuV", LogFrequencyTable({{1e5, 50.0}, {1e8, 50.0}})};
    std::vector<TracePoint> trace;
    const std::map<double, double> maxima = {{1.00e6, 48.0}, {1.01e6, 49.0}, {2e6, 45.0},
                                             {3e6, 39.0},    {4e6, 55.0},    {6e6, 41.0}};
    for (double f = 0.5e6; f <= 8e6; f += 0.005e6) {
        double level = 20.0;
        for (const auto& [at, peak] : maxima) {
            if (std::fabs(f - at) < 1.0) level = peak;
        }
        trace.push_back({f, level});
    }
    PeakSearchSettings settings;
    settings.acceptance_db = 10.0;   // 3 MHz at 39 dB is 11 dB below: not a candidate
    settings.min_spacing_hz = 50e3;  // 1 MHz loses to the closer 1.01 MHz
    settings.per_subrange = 2;
    settings.subrange_edges_hz = {5e6};
    const std::vector<Peak> peaks = FindPeaks(trace, {&limit}, settings);
    std::vector<double> freqs;
    for (const Peak& p : peaks) freqs.push_back(p.freq_hz);
    // Below 5 MHz the two closest to the limit (4 and 1.01 MHz), above it 6 MHz.
    ASSERT_EQ(freqs.size(), 3u);
    EXPECT_NEAR(freqs[0], 1.01e6, 1.0);
    EXPECT_NEAR(freqs[1], 4e6, 1.0);
    EXPECT_NEAR(freqs[2], 6e6, 1.0);
    EXPECT_EQ(peaks[1].limit_db, 50.0);

    // With quasi-peak and average limits the lower one decides.
    LimitLine low{"low", 2, "dBuV", LogFrequencyTable({{1e5, 40.0}, {1e8, 40.0}})};
    const std::vector<const LimitLine*> both = {&limit, &low};
    EXPECT_EQ(LowestLimitAt(both, 1e6), 40.0);
    settings.per_subrange = 10;
    settings.acceptance_db = 0.0;                            // only what reaches the 40 dB limit
    EXPECT_EQ(FindPeaks(trace, both, settings).size(), 4u);  // 1.01, 2, 4, 6 MHz
}

TEST(ScanSetup, ShippedTemplatesParseAndTheirFilesLoad) {
    size_t templates = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kData + "setups")) {
        std::string problem;
        const auto setup = LoadScanSetup(entry.path().string(), problem);
        ASSERT_TRUE(setup) << problem;
        ++templates;
        EXPECT_FALSE(setup->name.empty());
        for (const std::string& path : setup->limit_paths)
            EXPECT_TRUE(LoadLimitLine(path, problem)) << problem;
        for (const std::string& path : setup->transducer_paths)
            EXPECT_TRUE(LoadTransducer(path, problem)) << problem;
    }
    EXPECT_GE(templates, 6u);

    std::string problem;
    const auto setup = LoadScanSetup(kData + "setups/en55032_class_b_conducted.toml", problem);
    ASSERT_TRUE(setup) << problem;
    ASSERT_EQ(setup->ranges.size(), 1u);
    EXPECT_EQ(setup->ranges[0].start_hz, 150000u);
    EXPECT_EQ(setup->ranges[0].stop_hz, 30000000u);
    EXPECT_EQ(setup->ranges[0].detector_mask, 0x05);
    EXPECT_EQ(setup->peaks.subrange_edges_hz, (std::vector<double>{500e3, 5e6}));
    EXPECT_EQ(setup->final_detector_mask, 0x06);
    EXPECT_FALSE(setup->final_meas_time_ms);
}

TEST(ScanSetup, MistakesAreRefusedWithWhereTheyAre) {
    const std::string range = "[[range]]\nstart = \"150k\"\nstop = 3.0e7\n";
    const struct {
        std::string text;
        const char* problem;
    } cases[] = {
        {"name = \"x\"\n", "at least one [[range]]"},
        {"[[range]]\nstart = \"150k\"\n", "range 1: stop is missing"},
        {"[[range]]\nstart = \"1M\"\nstop = \"150k\"\n", "stop lies below start"},
        {"[[range]]\nstart = \"x\"\nstop = \"1M\"\n", "range 1: start is not a frequency"},
        {range + "detectors = [\"pk\", \"peak\"]\n", "not a detector"},
        {range + "attenuation_db = 15\n", "attenuation_db must be"},
        {range + "meas_tim_ms = 5\n", "range 1: unknown key meas_tim_ms"},
        {range + "[peaks]\nper_subrange = 0\n", "peaks: per_subrange must be"},
        {range + "[final]\ndetectors = []\n", "final: detectors is empty"},
        {"limit = [\"a\"]\n" + range, "unknown key limit"},
        {"[[range]\n", "not TOML"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseScanSetup(c.text, ".", problem)) << c.text;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << c.text << " -> " << problem;
    }
    std::string problem;
    const auto relative =
        ParseScanSetup("limits = [\"../limits/x.csv\"]\n" + range, "/setups", problem);
    ASSERT_TRUE(relative) << problem;
    // Joined with the system's separator ('\\' on Windows).
    EXPECT_EQ(relative->limit_paths,
              (std::vector<std::string>{
                  (std::filesystem::path("/setups") / "../limits/x.csv").string()}));
}

TEST(ScanReport, ALevelOnItsLimitPassesAndAboveItFails) {
    LimitLine qp{"qp", 1, "dBuV", LogFrequencyTable({{1e5, 50.0}, {1e8, 50.0}})};
    LimitLine av{"av", 2, "dBuV", LogFrequencyTable({{1e5, 40.0}, {1e6, 40.0}})};
    const double nan = std::nan("");
    const struct {
        double freq_hz;
        std::array<double, kDetectorCount> levels;
        size_t checks;
        bool pass;
    } cases[] = {
        {5e5, {55, 50, 40, nan, nan}, 2, true},      // both on their limits
        {5e5, {55, 50, 40.01, nan, nan}, 2, false},  // average just above
        {5e6, {60, 49, 45, nan, nan}, 1, true},      // beyond the average limit's range
        {5e5, {60, nan, 40, nan, nan}, 2, false},    // no quasi-peak reading: not a pass
        {5e8, {60, 70, 70, nan, nan}, 0, true},      // beyond both limits: nothing to judge
    };
    for (const auto& c : cases) {
        const FinalRow row = JudgeFinal(c.freq_hz, c.levels, {qp, av});
        EXPECT_EQ(row.checks.size(), c.checks);
        EXPECT_EQ(row.pass, c.pass) << c.levels[2];
    }
    ScanReport report;
    report.unit = "dBuV";
    report.limits = {qp, av};
    report.finals = {JudgeFinal(5e5, {55, 50, 41, nan, nan}, {qp, av})};
    EXPECT_FALSE(report.Passed());
    EXPECT_NE(ReportCsv(report).find("\n500000,55.00,50.00,41.00,50.00,0.00,40.00,1.00,FAIL\n"),
              std::string::npos)
        << ReportCsv(report);
    EXPECT_NE(ReportJson(report).find("\"verdict\": \"FAIL\""), std::string::npos);
}

}  // namespace
}  // namespace zum::client::precompliance
