// zumctl scan on a whole server: the server in-process on the unpaced simulated receiver with
// tones below, on and above the EN 55032 class B conducted limits, the shipped template run
// against it. Every tone becomes a peak of the final table, measured within 0.5 dB of its
// level with quasi-peak and average; margins and verdicts follow the limits; the report files
// hold the table, the limit lines and the markers.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/zumctl_run.h"
#include "common/server_fixture.h"

namespace zum::testing {
namespace {

using client::testing::ZumctlRun;

struct Tone {
    double freq_hz;
    double level_dbuv;
    double qp_limit;  // the class B conducted limits at the tone
    double av_limit;
};
// On the prescan's 3 kHz bins, so that the prescan peak lies on the tone.
const Tone kTones[] = {
    {301500, 45.0, 66.0 - 10.0 * std::log10(301500.0 / 150000.0) / std::log10(500.0 / 150.0),
     56.0 - 10.0 * std::log10(301500.0 / 150000.0) / std::log10(500.0 / 150.0)},  // below both
    {2002500, 50.0, 56.0, 46.0},   // above the average limit only
    {7000500, 50.0, 60.0, 50.0},   // on the average limit
    {10003500, 65.0, 60.0, 50.0},  // above both
};

std::string Scene() {
    std::ostringstream scene;
    for (const Tone& tone : kTones)
        scene << "[[tone]]\nfrequency_hz = " << tone.freq_hz << "\nlevel_dbuv = " << tone.level_dbuv
              << "\n";
    return scene.str();
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The CSV's data rows by frequency: the cells after the frequency.
std::map<long, std::vector<std::string>> CsvRows(const std::string& csv) {
    std::map<long, std::vector<std::string>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("freq_hz", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        const long freq_hz = std::stol(cells.front());
        cells.erase(cells.begin());
        rows[freq_hz] = cells;
    }
    return rows;
}

TEST(ZumctlScanOnServer, ClassBConductedTemplateFindsJudgesAndReportsEveryTone) {
    ServerFixture fixture;
    fixture.environment.settings.sim.paced = false;
    std::ofstream(fixture.directory / "scene.toml") << Scene();
    fixture.environment.settings.sim.scene = (fixture.directory / "scene.toml").string();
    ASSERT_TRUE(fixture.Start()) << fixture.console.Captured();

    const std::string setup =
        std::string(ZUM_SOURCE_DIR) + "/data/setups/en55032_class_b_conducted.toml";
    const auto csv = fixture.directory / "scan.csv";
    const auto html = fixture.directory / "scan.html";
    const auto svg = fixture.directory / "scan.svg";
    const ZumctlRun run = client::testing::ZumctlAt(
        fixture.Port(), {"scan", setup, "--csv", csv.string(), "--html", html.string(), "--svg",
                         svg.string(), "--poll-ms", "5", "--stall-ms", "600000"});
    EXPECT_EQ(run.status, 3) << run.err << run.out;  // a limit is exceeded
    EXPECT_NE(run.out.find("verdict: FAIL"), std::string::npos) << run.out;

    // freq_hz, pk, qp, av, qp limit, qp margin, av limit, av margin, verdict.
    const std::string csv_text = ReadAll(csv);
    EXPECT_NE(csv_text.find("freq_hz,pk_dBuV,qp_dBuV,av_dBuV,qp_limit_dBuV,qp_margin_dB,"
                            "av_limit_dBuV,av_margin_dB,verdict\n"),
              std::string::npos)
        << csv_text;
    EXPECT_NE(csv_text.find("# RBW 8.77 kHz (150 kHz to 30 MHz)\n"), std::string::npos);
    const auto rows = CsvRows(csv_text);
    ASSERT_EQ(rows.size(), std::size(kTones)) << csv_text;
    for (const Tone& tone : kTones) {
        const auto it = rows.find(static_cast<long>(tone.freq_hz));
        ASSERT_NE(it, rows.end()) << tone.freq_hz << "\n" << csv_text;
        const std::vector<std::string>& c = it->second;
        ASSERT_EQ(c.size(), 8u);
        for (size_t level = 0; level < 3; ++level)
            EXPECT_NEAR(std::stod(c[level]), tone.level_dbuv, 0.5)
                << tone.freq_hz << " column " << level;
        EXPECT_NEAR(std::stod(c[3]), tone.qp_limit, 0.01) << tone.freq_hz;
        EXPECT_NEAR(std::stod(c[5]), tone.av_limit, 0.01) << tone.freq_hz;
        EXPECT_NEAR(std::stod(c[4]), tone.level_dbuv - tone.qp_limit, 0.5) << tone.freq_hz;
        EXPECT_NEAR(std::stod(c[6]), tone.level_dbuv - tone.av_limit, 0.5) << tone.freq_hz;
        // On the limit the verdict may go either way; elsewhere it follows the margins.
        if (std::fabs(tone.level_dbuv - tone.av_limit) > 1.0) {
            const bool pass = tone.level_dbuv < tone.qp_limit && tone.level_dbuv < tone.av_limit;
            EXPECT_EQ(c[7], pass ? "pass" : "FAIL") << tone.freq_hz;
        }
    }

    const std::string page = ReadAll(html);
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("<p id=\"verdict\" class=\"verdict fail\">FAIL</p>"), std::string::npos);
    EXPECT_NE(page.find("<table id=\"final\">"), std::string::npos);
    EXPECT_NE(page.find("<svg "), std::string::npos);  // the plot inline
    const std::string plot = ReadAll(svg);
    size_t markers = 0;
    for (size_t at = plot.find("class=\"peak-marker\""); at != std::string::npos;
         at = plot.find("class=\"peak-marker\"", at + 1))
        ++markers;
    EXPECT_EQ(markers, std::size(kTones));
    EXPECT_NE(plot.find(">EN 55032 class B conducted, quasi-peak</text>"), std::string::npos);
    EXPECT_NE(plot.find("Level (dBµV)"), std::string::npos);
}

}  // namespace
}  // namespace zum::testing
