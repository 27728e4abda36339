// qp_pulse_analysis: the quasi-peak detector's response to impulse trains in each band,
// worked out on the ideal envelope with the engine's own detector units (qp_pulse_model.h).
//
//   qp_pulse_analysis [measurement time in s, default 2]
//
// For every band and repetition frequency of its pulse-response table it prints, relative to
// the reading at the band's reference frequency: the detector's level before the
// quasi-peak correction and the corrected level of the sweep record, each as the lowest and
// highest reading over 16 impulse times within one period (where in the measurement the
// impulses fall); the same for a 10 s measurement (the settled response); the charge
// recursion's own largest value without the meter filter (10 s); the peak minus the
// detector's level (which picks the correction); and the table's figure with its tolerance.
#include <cstdio>
#include <cstdlib>

#include "integration/qp_pulse_model.h"

namespace {

using zum::testing::BandPulseResponse;
using zum::testing::ModelPulseRange;
using zum::testing::ModelPulseReading;
using zum::testing::PulseModelInput;
using zum::testing::PulseModelRange;
using zum::testing::PulseModelReading;
using zum::testing::PulseResponseOf;
using zum::testing::QpStage;

constexpr int kPhases = 16;
constexpr double kSettledTimeS = 10.0;
const char* const kBandNames[] = {"A (below 150 kHz)", "B (150 kHz to 30 MHz)",
                                  "C/D (above 30 MHz)"};

void PrintBand(int config, double meas_time_s) {
    const BandPulseResponse& band = PulseResponseOf(config);
    PulseModelInput input{.config = config,
                          .prf_hz = band.reference_prf_hz,
                          .impulse_area_uvs = band.reference_area_uvs,
                          .meas_time_s = meas_time_s};
    const auto ref = ModelPulseReading(input);
    input.meas_time_s = kSettledTimeS;
    const auto ref_settled = ModelPulseReading(input);
    input.stage = QpStage::kNoMeter;
    const auto ref_no_meter = ModelPulseReading(input);
    std::printf(
        "\nBand %s, %.3g uVs at %.0f Hz: peak %.2f dBuV, quasi-peak %.2f, corrected %.2f "
        "(%.1f s)\n",
        kBandNames[config], band.reference_area_uvs, band.reference_prf_hz, ref.peak_db, ref.qp_db,
        ref.corrected_qp_db, meas_time_s);
    std::printf(
        "  PRF Hz | detector %.1f s  | corrected %.1f s | detector 10 s   | corrected 10 s  | "
        "no meter | pk-qp  | table\n",
        meas_time_s, meas_time_s);
    for (const auto& row : band.rows) {
        PulseModelInput at{.config = config,
                           .prf_hz = row.prf_hz,
                           .impulse_area_uvs = band.reference_area_uvs,
                           .meas_time_s = meas_time_s};
        const PulseModelRange r = ModelPulseRange(at, kPhases);
        at.meas_time_s = kSettledTimeS;
        const PulseModelRange s = ModelPulseRange(at, kPhases);
        at.stage = QpStage::kNoMeter;
        const PulseModelReading nm = ModelPulseReading(at);
        std::printf(
            "  %6.0f | %6.2f .. %6.2f | %6.2f .. %6.2f | %6.2f .. %6.2f | %6.2f .. %6.2f | %8.2f | "
            "%6.2f | %+5.1f +- %.1f\n",
            row.prf_hz, r.low.qp_db - ref.qp_db, r.high.qp_db - ref.qp_db,
            r.low.corrected_qp_db - ref.corrected_qp_db,
            r.high.corrected_qp_db - ref.corrected_qp_db, s.low.qp_db - ref_settled.qp_db,
            s.high.qp_db - ref_settled.qp_db, s.low.corrected_qp_db - ref_settled.corrected_qp_db,
            s.high.corrected_qp_db - ref_settled.corrected_qp_db, nm.qp_db - ref_no_meter.qp_db,
            r.high.peak_db - r.high.qp_db, row.relative_db, row.tolerance_db);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const double meas_time_s = argc > 1 ? std::atof(argv[1]) : 2.0;
    if (!(meas_time_s > 0.0) || meas_time_s > 65.535) {
        std::fprintf(stderr, "usage: qp_pulse_analysis [measurement time in s, up to 65.535]\n");
        return 2;
    }
    for (int config = 0; config < 3; ++config) PrintBand(config, meas_time_s);
    return 0;
}
