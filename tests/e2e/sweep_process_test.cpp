// A sweep from end to end: the built zum7700-server on the simulated receiver and the built
// zumctl, both as processes. The server runs in a fresh working directory (its own database
// and settings file, the digitiser unpaced) on its fixed port; zumctl sweeps a range that
// holds the built-in scene's 10.003 MHz, 60 dBuV tone and prints the spectrum as CSV, which
// is parsed here as a user's script would.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "zumctl_process.h"

namespace zum::client::e2e {
namespace {

constexpr auto kStartUpTimeout = std::chrono::seconds(120);
constexpr auto kSweepTimeout = std::chrono::seconds(300);

struct CsvRow {
    double freq_hz = 0.0;
    double level_db = 0.0;
};

// The rows of a two-column CSV with a header line; empty when the header is not `header`.
std::vector<CsvRow> ParseCsv(const std::string& text, const std::string& header) {
    std::vector<CsvRow> rows;
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != header) return rows;
    while (std::getline(in, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) return {};
        CsvRow row;
        row.freq_hz = std::stod(line.substr(0, comma));
        row.level_db = std::stod(line.substr(comma + 1));
        rows.push_back(row);
    }
    return rows;
}

TEST(SweepProcess, ZumctlSweepFindsTheSceneToneAtItsFrequencyAndLevel) {
    zum::testing::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    zum::testing::WriteUnpacedSettings(dir.path());
    zum::testing::ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.Started());
    // When the port is taken, the server waits for a key before it ends: give it one now.
    server.WriteInput("\n");
    ASSERT_TRUE(server.WaitForOutput("\nHW Configuration Completed!\n\n", kStartUpTimeout))
        << (server.Output().find("Error Init TCP Server") != std::string::npos
                ? "port 1893 is taken by another process\n"
                : "")
        << server.Output();

    // zumctl runs on a thread of its own while this one keeps reading the server's console,
    // whose pipe would otherwise fill up and stall the server in mid-sweep.
    auto sweep = std::async(std::launch::async, [] {
        return RunProgram(ZUMCTL_BIN,
                          {"--timeout-ms", "20000", "sweep", "--start", "9000000", "--stop",
                           "11000000", "--meas-time-ms", "100", "--max-wait-ms", "120000"},
                          kSweepTimeout);
    });
    while (sweep.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        server.WaitForOutput("\x01 never printed", std::chrono::seconds(1));
    const ProgramRun run = sweep.get();
    ASSERT_TRUE(run.finished) << run.err;
    ASSERT_EQ(run.exit_status, 0) << run.err << server.Output().substr(0, 4000);

    const std::vector<CsvRow> rows = ParseCsv(run.out, "freq_hz,pk");
    ASSERT_FALSE(rows.empty()) << run.out.substr(0, 400);
    const auto loudest =
        std::max_element(rows.begin(), rows.end(),
                         [](const CsvRow& a, const CsvRow& b) { return a.level_db < b.level_db; });
    // Bins are 3 kHz apart here: the loudest is the one nearest the tone.
    EXPECT_NEAR(loudest->freq_hz, 10003000.0, 1500.0);
    EXPECT_NEAR(loudest->level_db, 60.0, 1.0);
    // Away from the tone only the receiver's floor.
    for (const CsvRow& row : rows) {
        if (std::abs(row.freq_hz - 10003000.0) > 100000.0) {
            EXPECT_LT(row.level_db, 20.0) << row.freq_hz;
        }
    }
    EXPECT_TRUE(server.Running()) << server.Output().substr(0, 4000);
}

}  // namespace
}  // namespace zum::client::e2e
