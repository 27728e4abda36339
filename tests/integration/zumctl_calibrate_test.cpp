// zumctl calibrate on a whole server: the server in-process on the unpaced simulated receiver
// whose analogue gain ripples by 1.5 dB over frequency, zumctl run in-process against it.
// A comb of equal tones is swept before and after the calibration of one band, below 30 MHz
// (tracking generator) and above (outside generator over GPIB), each on a server of its own:
// before, the comb shows the ripple; after, every tone reads its own level. The rows read back
// from the database are the corrections zumctl reported, and above 30 MHz the calibration's
// verification reads the known level.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/zumctl_run.h"
#include "common/server_fixture.h"
#include "sim/sim_gpib_generator.h"
#include "store/database_factory.h"
#include "store/settings_store.h"

namespace zum::testing {
namespace {

using client::testing::ZumctlAt;
using client::testing::ZumctlRun;

constexpr double kToneLevelDbuv = 40.0;
constexpr double kKnownLevelDbuv = 80.0;
constexpr int kCombHalf = 4;
constexpr int kGeneratorComPort = 2;  // the GPIB adapter's port in the seeded database

// One slice and the comb tones on bin centres across it.
struct SliceCase {
    uint64_t centre_hz;
    int band;
    size_t bins;
    int64_t comb_step_hz;  // a whole number of bins
};
constexpr SliceCase kBelow30MHz = {12500000, 3, 1669, 167 * 3000};
constexpr SliceCase kAbove30MHz = {40000000, 9, 211, 21 * 24000};  // on a frequency-plan row

std::vector<uint64_t> CombTones(const SliceCase& slice) {
    std::vector<uint64_t> tones;
    for (int m = -kCombHalf; m <= kCombHalf; ++m)
        tones.push_back(
            static_cast<uint64_t>(static_cast<int64_t>(slice.centre_hz) + m * slice.comb_step_hz));
    return tones;
}

std::string SceneText(const SliceCase& slice) {
    std::ostringstream scene;
    scene << "[analog]\nripple_db = 1.5\nripple_period_hz = 7.0e6\n";
    for (const uint64_t tone : CombTones(slice))
        scene << "[[tone]]\nfrequency_hz = " << tone << "\nlevel_dbuv = " << kToneLevelDbuv << "\n";
    return scene.str();
}

double Spread(const std::map<uint64_t, double>& levels) {
    double lo = 1e9;
    double hi = -1e9;
    for (const auto& [freq_hz, level] : levels) {
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    return hi - lo;
}

// One line of the calibration's per-bin CSV.
struct BinRow {
    uint64_t freq_hz = 0;
    int band = 0;
    double measured_db = 0.0;
    double correction_db = 0.0;
    double verify_db = 0.0;
};

std::vector<BinRow> ReadBinsCsv(const std::filesystem::path& path, bool verified) {
    std::ifstream in(path);
    std::vector<BinRow> rows;
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
        std::replace(line.begin(), line.end(), ',', ' ');
        std::istringstream fields(line);
        BinRow row;
        fields >> row.freq_hz >> row.band >> row.measured_db >> row.correction_db;
        if (verified) fields >> row.verify_db;
        if (fields) rows.push_back(row);
    }
    return rows;
}

class ZumctlCalibrateOnServer : public ::testing::Test {
  protected:
    void StartWith(const SliceCase& slice) {
        slice_ = slice;
        fixture_.environment.settings.sim.paced = false;
        const auto path = fixture_.directory / "scene.toml";
        std::ofstream(path) << SceneText(slice);
        fixture_.environment.settings.sim.scene = path.string();
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
    }

    ZumctlRun Run(const std::vector<std::string>& args) { return ZumctlAt(fixture_.Port(), args); }

    // The peak level of every comb tone in a sweep at the slice's centre.
    std::map<uint64_t, double> SweepComb() {
        const ZumctlRun run = Run({"sweep", "--freq", std::to_string(slice_.centre_hz),
                                   "--meas-time-ms", "20", "--poll-ms", "5"});
        EXPECT_EQ(run.status, 0) << run.err;
        std::map<uint64_t, double> levels;
        const std::vector<uint64_t> tones = CombTones(slice_);
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t comma = line.find(',');
            if (comma == std::string::npos || line.rfind("freq_hz", 0) == 0) continue;
            const auto freq_hz = static_cast<uint64_t>(std::stod(line.substr(0, comma)));
            if (std::find(tones.begin(), tones.end(), freq_hz) != tones.end())
                levels[freq_hz] = std::stod(line.substr(comma + 1));
        }
        EXPECT_EQ(levels.size(), tones.size()) << run.out.substr(0, 400);
        return levels;
    }

    // Sweeps the comb, calibrates the slice (with `extra` arguments), sweeps again; checks the
    // ripple before and its correction after, the summary, and the stored rows against the
    // per-bin corrections zumctl reported. Returns the per-bin rows.
    std::vector<BinRow> CalibrateAndCheck(std::vector<std::string> extra, bool verified) {
        const auto before = SweepComb();
        EXPECT_GT(Spread(before), 2.0) << "the ripple should show before the calibration";

        const auto bins_csv = fixture_.directory / "bins.csv";
        std::vector<std::string> args = {"calibrate",
                                         "--freq",
                                         std::to_string(slice_.centre_hz),
                                         "--known-level",
                                         "80",
                                         "--meas-time-ms",
                                         "2",
                                         "--poll-ms",
                                         "5",
                                         "--max-wait-ms",
                                         "300000",
                                         "--bins-csv",
                                         bins_csv.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ZumctlRun calibration = Run(args);
        EXPECT_EQ(calibration.status, 0)
            << calibration.err << fixture_.console.Captured().substr(0, 2000);
        EXPECT_NE(calibration.out.find("table: tblCal_0dB\n"), std::string::npos)
            << calibration.out;
        std::ostringstream band_row;
        band_row << "\n  " << slice_.band << "     " << slice_.centre_hz << "     " << slice_.bins
                 << " ";
        EXPECT_NE(calibration.out.find(band_row.str()), std::string::npos) << calibration.out;

        // Every bin of the slice; the corrections undo the ripple, so they span about its 3 dB.
        const std::vector<BinRow> rows = ReadBinsCsv(bins_csv, verified);
        EXPECT_EQ(rows.size(), slice_.bins);
        double lo = 1e9;
        double hi = -1e9;
        for (const BinRow& row : rows) {
            lo = std::min(lo, row.correction_db);
            hi = std::max(hi, row.correction_db);
        }
        EXPECT_GT(hi - lo, 2.0);

        // What zumctl reports is what the server stored: the table read back from the
        // database, the band's row in ascending frequency, holds each bin's correction.
        platform::Console store_console(platform::Console::Mode::kCapture);
        store::StoreConfig config;
        config.path = fixture_.environment.settings.database.path;
        const auto database = store::MakeDatabase(config, store_console);
        store::SettingsStore store(*database, store_console);
        store.LoadCalTable(store::CalTableId::k0dB);
        const float* stored = store.CalTableOf(store::CalTableId::k0dB).Row(slice_.band);
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_NEAR(stored[i], rows[i].correction_db, 1e-4)
                << "bin " << i << " at " << rows[i].freq_hz << " Hz";
        }

        const auto after = SweepComb();
        for (const auto& [freq_hz, level] : after) {
            EXPECT_NEAR(level, kToneLevelDbuv, 0.5)
                << freq_hz << " Hz, before " << before.at(freq_hz);
        }
        EXPECT_LT(Spread(after), 0.6);
        return rows;
    }

    ServerFixture fixture_;
    SliceCase slice_{};
};

TEST_F(ZumctlCalibrateOnServer, FlattensTheRippleBelow30MHz) {
    StartWith(kBelow30MHz);
    const std::vector<BinRow> rows = CalibrateAndCheck({}, false);
    // The tracking generator is off again: no 80 dBuV line at the slice's last bin.
    const ZumctlRun sweep = Run({"sweep", "--freq", std::to_string(slice_.centre_hz),
                                 "--meas-time-ms", "20", "--poll-ms", "5"});
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    std::istringstream lines(sweep.out);
    std::string line;
    std::getline(lines, line);
    double strongest_db = -1e9;
    while (std::getline(lines, line))
        strongest_db = std::max(strongest_db, std::stod(line.substr(line.find(',') + 1)));
    EXPECT_LT(strongest_db, kToneLevelDbuv + 3.0);
    // Neighbouring bins 3 kHz apart see the same ripple: no bin reads a second signal. (An
    // outside generator left on at the slice's first bin made bins 0 to 3 read several dB
    // high.)
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        EXPECT_NEAR(rows[i].correction_db, rows[i + 1].correction_db, 0.3)
            << "bins " << i << " and " << i + 1 << " at " << rows[i].freq_hz << " Hz";
    }
}

// Above 30 MHz the calibration signal is the outside generator's, commanded over the GPIB
// adapter's serial port. Unpaced, stream time stands still while the server waits after a
// command, so the adapter's command must be in the next block however late the adapter's own
// thread gets round to it: a busy machine is stood in for by holding that thread back well
// past the server's 50 ms command wait.
class ZumctlCalibrateAbove30MHz : public ZumctlCalibrateOnServer,
                                  public ::testing::WithParamInterface<int> {};

TEST_P(ZumctlCalibrateAbove30MHz, FlattensTheRippleAndVerifies) {
    StartWith(kAbove30MHz);
    sim::SimGpibGenerator* const adapter =
        fixture_.server->Devices().SimulatedGpibGenerator(kGeneratorComPort);
    ASSERT_NE(adapter, nullptr);
    adapter->SetThreadDelayForTest(std::chrono::milliseconds(GetParam()));
    const std::vector<BinRow> rows = CalibrateAndCheck({"--verify"}, true);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NEAR(rows[i].verify_db, kKnownLevelDbuv, 0.5)
            << "bin " << i << " at " << rows[i].freq_hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(AdapterThreadDelayMs, ZumctlCalibrateAbove30MHz,
                         ::testing::Values(0, 150));

}  // namespace
}  // namespace zum::testing
