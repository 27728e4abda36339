// The scan report in a browser: a report with a limit line, peak markers and a final table,
// written as HTML and SVG and rendered by headless Chromium (Debian's package; the test is
// skipped without it), whose DOM must hold the plot's limit line and markers, the table and
// the verdict. The browser gets a profile of its own and no network services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/precompliance/scan_report.h"
#include "process_runner.h"
#include "zumctl_process.h"

namespace zum::client::e2e {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

// The DOM Chromium builds from `file`.
ProgramRun RenderedDom(const std::filesystem::path& dir, const std::filesystem::path& file) {
    std::vector<std::string> args = {"--headless",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + (dir / "profile").string()};
    if (geteuid() == 0) args.push_back("--no-sandbox");  // its sandbox refuses to run as root
    args.push_back("--dump-dom");
    args.push_back("file://" + file.string());
    return RunProgram(kChromium, args, std::chrono::seconds(120));
}

TEST(ScanReportInBrowser, LimitLineMarkersAndTableAreRendered) {
    if (!std::filesystem::exists(kChromium)) GTEST_SKIP() << "no " << kChromium;
    using namespace precompliance;
    LimitLine qp{
        "class B quasi-peak", 1, "dBuV",
        LogFrequencyTable({{150e3, 66.0}, {500e3, 56.0}, {5e6, 56.0}, {5e6, 60.0}, {30e6, 60.0}})};
    ScanReport report;
    report.title = "Report <test>";
    report.unit = "dBuV";
    report.limits = {qp};
    report.settings_lines = {"RBW 8.77 kHz (150 kHz to 30 MHz)", "final: pk,qp, 1000 ms"};
    SpectrumTrace prescan{"prescan pk", {}};
    for (double f = 150e3; f <= 30e6; f *= 1.05) prescan.points.push_back({f, 20.0});
    report.prescan = {prescan};
    const double nan = std::nan("");
    report.finals = {JudgeFinal(1e6, {50, 49.8, nan, nan, nan}, {qp}),
                     JudgeFinal(10e6, {65, 64.9, nan, nan, nan}, {qp})};

    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir.path() / "report.html") << ReportHtml(report);
    std::ofstream(dir.path() / "report.svg") << ReportSvg(report);

    const ProgramRun page = RenderedDom(dir.path(), dir.path() / "report.html");
    ASSERT_EQ(page.exit_status, 0) << page.err;
    EXPECT_EQ(Count(page.out, "class=\"limit-line\""), 1u) << page.out.substr(0, 400);
    EXPECT_EQ(Count(page.out, "class=\"peak-marker\""), 2u);
    EXPECT_NE(page.out.find("<table id=\"final\">"), std::string::npos);
    EXPECT_EQ(Count(page.out, "<td class=\"fail\">FAIL</td>"), 1u);
    EXPECT_NE(page.out.find("class=\"verdict fail\">FAIL</p>"), std::string::npos);
    EXPECT_NE(page.out.find("Report &lt;test&gt;"), std::string::npos);

    // The SVG on its own is well-formed XML: Chromium shows it, not a parse error.
    const ProgramRun plot = RenderedDom(dir.path(), dir.path() / "report.svg");
    ASSERT_EQ(plot.exit_status, 0) << plot.err;
    EXPECT_EQ(plot.out.find("error"), std::string::npos) << plot.out.substr(0, 400);
    EXPECT_EQ(Count(plot.out, "class=\"peak-marker\""), 2u) << plot.out.substr(0, 400);
    EXPECT_NE(plot.out.find(">class B quasi-peak</text>"), std::string::npos);
}

}  // namespace
}  // namespace zum::client::e2e
