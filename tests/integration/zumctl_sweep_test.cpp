// zumctl sweep on a whole server: the server in-process on the unpaced simulated receiver,
// zumctl run in-process against it. Levels carry the frequency they were measured at, the
// meter detectors' default measurement time reads a steady tone right, a stop from another
// client ends a sweeping client, and the server names the entries outside its plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/sweep_client.h"
#include "client/zumctl_run.h"
#include "common/server_fixture.h"

namespace zum::testing {
namespace {

using client::testing::Zumctl;
using client::testing::ZumctlRun;

class ZumctlSweepOnServer : public ::testing::Test {
  protected:
    void StartWith(const std::string& scene) {
        fixture_.environment.settings.sim.paced = false;
        const auto path = fixture_.directory / "scene.toml";
        std::ofstream(path) << scene;
        fixture_.environment.settings.sim.scene = path.string();
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
    }

    ZumctlRun Run(const std::vector<std::string>& args) {
        return client::testing::ZumctlAt(fixture_.Port(), args);
    }

    ServerFixture fixture_;
};

// The level of each CSV row, by frequency; the first level column.
std::map<double, std::vector<double>> CsvLevels(const std::string& csv) {
    std::map<double, std::vector<double>> rows;
    std::istringstream lines(csv);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#' || line.rfind("freq_hz", 0) == 0) continue;
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        double freq_hz = 0;
        fields >> freq_hz;
        std::vector<double> levels;
        double level = 0;
        while (fields >> level) levels.push_back(level);
        rows[freq_hz] = levels;
    }
    return rows;
}

// The frequencies of the CSV rows whose first level is above `level_db`, farther than
// `apart_hz` from `freq_hz`; and how many rows lie at exactly `freq_hz`.
std::vector<double> StrongRowsApart(const std::string& csv, double level_db, double freq_hz,
                                    double apart_hz) {
    std::vector<double> found;
    for (const auto& [row_hz, levels] : CsvLevels(csv)) {
        if (!levels.empty() && levels[0] > level_db && std::fabs(row_hz - freq_hz) > apart_hz)
            found.push_back(row_hz);
    }
    return found;
}
size_t RowsAt(const std::string& csv, const std::string& freq_text) {
    size_t count = 0;
    for (size_t at = csv.find("\n" + freq_text + ","); at != std::string::npos;
         at = csv.find("\n" + freq_text + ",", at + 1))
        ++count;
    return count;
}

constexpr char kVhfScene[] =
    "[[tone]]\nfrequency_hz = 100.024e6\nlevel_dbuv = 50.0\n"
    "[[tone]]\nfrequency_hz = 10.002e6\nlevel_dbuv = 60.0\n"
    "[[tone]]\nfrequency_hz = 150.0e6\nlevel_dbuv = 60.0\n";

TEST_F(ZumctlSweepOnServer, LevelsAreLabelledWhereTheyWereMeasured) {
    StartWith(kVhfScene);
    // 102 MHz is measured at the 100 MHz row: the tone shows at its own frequency.
    const ZumctlRun off_row =
        Run({"sweep", "--freq", "102M", "--meas-time-ms", "20", "--stall-ms", "600000"});
    ASSERT_EQ(off_row.status, 0) << off_row.err;
    EXPECT_TRUE(StrongRowsApart(off_row.out, 40.0, 100024000.0, 200000.0).empty()) << off_row.err;
    EXPECT_EQ(RowsAt(off_row.out, "100024000"), 1u);
    const auto levels = CsvLevels(off_row.out);
    ASSERT_EQ(levels.count(100024000.0), 1u);
    EXPECT_NEAR(levels.at(100024000.0)[0], 50.0, 0.5);

    // A stepped range between rows measures the row once and shows the tone once.
    const ZumctlRun stepped = Run({"sweep", "--start", "98M", "--stop", "102M", "--step", "1M",
                                   "--meas-time-ms", "20", "--stall-ms", "600000"});
    ASSERT_EQ(stepped.status, 0) << stepped.err;
    EXPECT_TRUE(StrongRowsApart(stepped.out, 40.0, 100024000.0, 200000.0).empty());
    EXPECT_EQ(RowsAt(stepped.out, "100024000"), 1u);
}

TEST_F(ZumctlSweepOnServer, MeterDetectorsReadASteadyToneWithinHalfADecibelByDefault) {
    StartWith(kVhfScene);
    // An unpaced receiver measures as fast as the machine allows, which may be slower than
    // real time (sanitizers): the stall time is set far beyond any such measurement.
    const ZumctlRun run =
        Run({"sweep", "--freq", "10.002M,150M", "--detectors", "pk,qp,av", "--stall-ms", "600000"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("warning"), std::string::npos) << run.err;
    const auto levels = CsvLevels(run.out);
    for (const double freq_hz : {10002000.0, 150000000.0}) {
        ASSERT_EQ(levels.count(freq_hz), 1u) << freq_hz;
        for (const double level : levels.at(freq_hz)) EXPECT_NEAR(level, 60.0, 0.5) << freq_hz;
    }
}

TEST_F(ZumctlSweepOnServer, ASweepStoppedByAnotherClientEndsWithAMessage) {
    StartWith(kVhfScene);
    ZumctlRun sweeping;
    std::thread sweep([&] {
        sweeping = Run({"sweep", "--freq", "40M", "--continuous", "--passes", "1000000",
                        "--meas-time-ms", "20", "--poll-ms", "5"});
    });
    // Wait for measurements, then stop from a second client.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto processed = [&] {
        const std::string text = fixture_.console.Captured();
        size_t count = 0;
        for (size_t at = text.find("Fine Processing"); at != std::string::npos;
             at = text.find("Fine Processing", at + 1))
            ++count;
        return count;
    };
    while (processed() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const ZumctlRun stop = Run({"stop"});
    EXPECT_EQ(stop.status, 0) << stop.err;
    sweep.join();
    EXPECT_EQ(sweeping.status, 1);
    EXPECT_NE(sweeping.err.find("the sweep stopped on the server: no result for"),
              std::string::npos)
        << sweeping.err;
}

TEST_F(ZumctlSweepOnServer, TheServerSaysWhichEntriesLieOutsideItsPlan) {
    StartWith(kVhfScene);
    client::ClientOptions options;
    options.port = fixture_.Port();
    client::Client client(options);
    client::SweepTable table;
    table.freqs_hz = {10000000, 300000000, 302500000, 302500001, 999000000};
    ASSERT_TRUE(client::SetSweepTable(client, table).ok());
    const std::string text = fixture_.console.Captured();
    EXPECT_NE(text.find("pSweepFreqTable[3]=302500001\nSweep entry 3 outside the frequency plan\n"
                        "pSweepFreqTable[4]=999000000\nSweep entry 4 outside the frequency plan\n"
                        "\nSweep Table Received\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Sweep entry 2 outside"), std::string::npos);
    EXPECT_EQ(text.find("Sweep entry 0 outside"), std::string::npos);
}

}  // namespace
}  // namespace zum::testing
