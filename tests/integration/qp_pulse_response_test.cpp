// The quasi-peak detector's response to impulse trains, band by band.
//
// On the ideal envelope (qp_pulse_model.h) the engine's detector units must show each band's
// pulse-response table, relative to its reference repetition frequency. Above 30 MHz the 2 Hz
// and 1 Hz rows are the exception: there the meter filter holds the reading 2.7 and 3.7 dB
// below the charge recursion's own peak, and the quasi-peak correction, 2.24 dB at a
// peak-minus-quasi-peak difference of 40.6 dB, falls to 0.37 dB from 41.3 dB on (those rows
// lie at 40.7 to 41.4 dB and about 45 dB), so they read 1.3 to 3.6 dB and 4.2 to 6.1 dB below the
// table's figures (the correction table in src/engine/engine_config.cpp).
//
// On a whole server the unpaced simulated receiver renders trains at the antenna and the
// engine measures one entry per train; the record's quasi-peak level at the entry's own bin
// must lie within the model's range over every time the impulses may take within the
// measurement (outside it, the rendering, the frame assembly or the detector's arithmetic is
// at fault), must meet the table where the model does, and reads a 66 dBuV sine's level at
// the reference frequency.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"
#include "client/sweep_client.h"
#include "common/fixture_client.h"
#include "common/server_fixture.h"
#include "integration/qp_pulse_model.h"
#include "sim/scene.h"

namespace zum::testing {
namespace {

constexpr uint32_t kTimeoutMs = 60000;
constexpr uint16_t kPeakAndQuasiPeak = 0x03;
constexpr int kModelPhases = 16;
// How far a whole-server reading may lie outside the model's range: the receiver's noise (at
// least 30 dB below every reading here) and the level conversion in single precision.
constexpr double kModelMarginDb = 0.3;

// Whether the engine's detector meets a row of its band's table (see the head of this file).
bool MeetsTable(int config, double prf_hz) {
    return config != 2 || prf_hz > 2.0;
}

TEST(QpPulseDetector, MeetsTheBandTablesOnTheIdealEnvelope) {
    // Long enough for every row to settle: 3 s reads within 0.3 dB of a 10 s measurement.
    constexpr double kMeasTimeS = 3.0;
    constexpr int kPhases = 8;
    for (int config = 0; config < 3; ++config) {
        const BandPulseResponse& band = PulseResponseOf(config);
        const auto range = [&](double prf_hz) {
            return ModelPulseRange({.config = config,
                                    .prf_hz = prf_hz,
                                    .impulse_area_uvs = band.reference_area_uvs,
                                    .meas_time_s = kMeasTimeS},
                                   kPhases);
        };
        const PulseModelRange ref = range(band.reference_prf_hz);
        for (const PulseResponseRow& row : band.rows) {
            if (row.prf_hz == band.reference_prf_hz || !MeetsTable(config, row.prf_hz)) continue;
            SCOPED_TRACE(::testing::Message()
                         << "configuration " << config << ", " << row.prf_hz << " Hz");
            const PulseModelRange r = range(row.prf_hz);
            EXPECT_GE(r.low.corrected_qp_db - ref.high.corrected_qp_db,
                      row.relative_db - row.tolerance_db);
            EXPECT_LE(r.high.corrected_qp_db - ref.low.corrected_qp_db,
                      row.relative_db + row.tolerance_db);
        }
    }
}

struct BandCase {
    int config;
    uint64_t entry_hz;  // on a frequency-plan row above 30 MHz
    // Keeps the impulses' peak at the ADC, 2 A B' for the analogue bandwidth B' ahead of it
    // (250 kHz, 10.2 MHz, 10 MHz), below full scale with the band's reference area.
    int32_t attenuation_db;
    // The trains measured besides the reference: the fastest row of the table (where the
    // charge follows the envelope's shape) and the two slowest (where the discharge, the meter
    // and the measurement window decide).
    std::vector<double> prfs_hz;
};

void PrintTo(const BandCase& band, std::ostream* os) {
    *os << band.entry_hz << " Hz at " << band.attenuation_db << " dB";
}

class QpPulseResponse : public ::testing::TestWithParam<BandCase> {
  protected:
    // Long enough for the reference trains to settle (within 0.1 dB); at 1 Hz the reading
    // still depends by up to 1.7 dB on where the two impulses fall.
    static constexpr uint16_t kMeasTimeMs = 2000;

    void SetUp() override {
        fixture_.environment.settings.sim.paced = false;
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
        client_ = MakeFixtureClient(fixture_, kTimeoutMs);
    }

    struct Reading {
        double peak_db = 0.0;
        double qp_db = 0.0;  // corrected, as the record carries it
    };

    // One measurement at the band's entry of impulses of `area_uvs` at `prf_hz`, with the
    // receiver's own noise; the levels at the entry's own bin.
    Reading Measure(const BandCase& band, double prf_hz, double area_uvs) {
        sim::SceneDescription scene;
        scene.pulses.push_back({.prf_hz = prf_hz, .impulse_area_uvs = area_uvs});
        fixture_.server->Devices().Scene().Replace(scene);
        client::SweepTable table;
        table.detector_mask = kPeakAndQuasiPeak;
        table.meas_time_ms = kMeasTimeMs;
        table.attenuation_db = band.attenuation_db;
        table.freqs_hz = {band.entry_hz};
        EXPECT_TRUE(client::SetSweepTable(*client_, table).ok());
        EXPECT_TRUE(client::SweepStart(*client_).ok());
        client::ResultsReply all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((all.status & client::kStatusSweepDone) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            auto reply = client::ReadResults(*client_, table.freqs_hz, table.detector_mask);
            if (!reply.ok()) break;
            all.status |= reply->status;
            all.automatic_attenuation_cnt += reply->automatic_attenuation_cnt;
            for (auto& record : reply->records) all.records.push_back(std::move(record));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(client::SweepStop(*client_).ok());
        EXPECT_EQ(all.automatic_attenuation_cnt, 0u) << "the impulses drove the ADC over range";
        if (all.records.size() != 1) {
            ADD_FAILURE() << all.records.size() << " records at " << prf_hz << " Hz\n"
                          << fixture_.console.Captured();
            return {};
        }
        const auto& levels = all.records[0].levels_db;
        const auto own = static_cast<size_t>(client::LayoutOf(band.entry_hz).HalfSpan());
        return {levels[0][own], levels[1][own]};
    }

    ServerFixture fixture_;
    std::unique_ptr<client::Client> client_;
};

TEST_P(QpPulseResponse, ImpulseTrainsReadAsTheDetectorOnTheIdealEnvelope) {
    const BandCase& band = GetParam();
    const BandPulseResponse& table = PulseResponseOf(band.config);
    const auto model = [&](double prf_hz) {
        return ModelPulseRange({.config = band.config,
                                .prf_hz = prf_hz,
                                .impulse_area_uvs = table.reference_area_uvs,
                                .meas_time_s = kMeasTimeMs / 1000.0},
                               kModelPhases);
    };

    const Reading ref = Measure(band, table.reference_prf_hz, table.reference_area_uvs);
    const PulseModelRange ref_model = model(table.reference_prf_hz);
    EXPECT_NEAR(ref.qp_db, 66.0, 1.5) << "the reference train reads as a 66 dBuV sine";
    EXPECT_GE(ref.peak_db, ref_model.low.peak_db - kModelMarginDb);
    EXPECT_LE(ref.peak_db, ref_model.high.peak_db + kModelMarginDb);

    ::testing::Message readings;  // kept in the test's XML report
    readings << "reference " << ref.qp_db << " dBuV";
    for (const double prf_hz : band.prfs_hz) {
        SCOPED_TRACE(::testing::Message() << prf_hz << " Hz");
        const double relative = Measure(band, prf_hz, table.reference_area_uvs).qp_db - ref.qp_db;
        readings << "; " << prf_hz << " Hz " << relative << " dB";
        const PulseModelRange r = model(prf_hz);
        EXPECT_GE(relative,
                  r.low.corrected_qp_db - ref_model.high.corrected_qp_db - kModelMarginDb);
        EXPECT_LE(relative,
                  r.high.corrected_qp_db - ref_model.low.corrected_qp_db + kModelMarginDb);
        if (!MeetsTable(band.config, prf_hz)) continue;
        for (const PulseResponseRow& row : table.rows) {
            if (row.prf_hz == prf_hz) {
                EXPECT_NEAR(relative, row.relative_db, row.tolerance_db);
            }
        }
    }
    RecordProperty("quasi_peak_readings", readings.GetString());
}

std::string BandName(const ::testing::TestParamInfo<BandCase>& info) {
    constexpr const char* kNames[] = {"BandA", "BandB", "BandCD"};
    return kNames[info.param.config];
}

INSTANTIATE_TEST_SUITE_P(Bands, QpPulseResponse,
                         ::testing::Values(BandCase{0, 100000, 30, {100.0, 2.0, 1.0}},
                                           BandCase{1, 10000000, 30, {1000.0, 2.0, 1.0}},
                                           BandCase{2, 100000000, 10, {1000.0, 2.0, 1.0}}),
                         BandName);

}  // namespace
}  // namespace zum::testing
