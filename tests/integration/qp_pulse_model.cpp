#include "integration/qp_pulse_model.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/engine_config.h"
#include "engine/meter_filter.h"
#include "engine/quasi_peak.h"
#include "engine/sweep_measurement.h"
#include "sim/receiver_constants.h"

namespace zum::testing {
namespace {

constexpr double kLevelOffsetDb = 110.0;  // the default database's LevelOffset
constexpr float kLowRateHz = 192000.0f;
constexpr float kHighRateHz = 6144000.0f;

constexpr PulseResponseRow kBandA[] = {{100.0, 4.0, 1.0}, {60.0, 3.0, 1.0}, {25.0, 0.0, 0.0},
                                       {10.0, -4.0, 1.0}, {5.0, -7.5, 1.5}, {2.0, -13.0, 2.0},
                                       {1.0, -17.0, 2.0}};
constexpr PulseResponseRow kBandB[] = {{1000.0, 4.5, 1.0}, {100.0, 0.0, 0.0}, {20.0, -6.5, 1.0},
                                       {10.0, -10.0, 1.5}, {2.0, -20.5, 2.0}, {1.0, -22.5, 2.0}};
constexpr PulseResponseRow kBandCD[] = {{1000.0, 8.0, 1.0}, {100.0, 0.0, 0.0}, {20.0, -9.0, 1.0},
                                        {10.0, -14.0, 1.5}, {2.0, -26.0, 2.0}, {1.0, -28.5, 2.0}};
const std::array<BandPulseResponse, 3> kBands = {{
    {25.0, 13.5, kBandA},
    {100.0, 0.316, kBandB},
    {100.0, 0.044, kBandCD},
}};

double Db(double lin) {
    return 20.0 * std::log10(lin) + kLevelOffsetDb;
}

}  // namespace

PulseModelReading ModelPulseReading(const PulseModelInput& input) {
    const engine::AnalysisConfig& ac = engine::kAnalysisConfigs[static_cast<size_t>(input.config)];
    const double fs = ac.low_rate ? kLowRateHz : kHighRateHz;
    const std::vector<float> window = engine::BuildFrameWindow(ac);
    const int64_t n = ac.fft_length;
    const int64_t step = ac.frame_step;
    const auto frames = static_cast<int64_t>(std::llround(input.meas_time_s * fs / step));
    const double amplitude = std::sqrt(2.0) * input.impulse_area_uvs * fs /
                             std::pow(10.0, sim::kFullScaleLevelDbuv / 20.0);

    // Frame j holds the samples j S - (N - S) .. j S + S - 1, counted from the first sample
    // the first frame takes from its block; an impulse at sample n0 weighs w[n0 - first]
    // there. The series is built impulse by impulse and run through the recursion and the
    // meter frame by frame, the same steps QuasiPeakSeries and FilterSeries take.
    const double init_level = std::pow(10.0, (-30.0 - kLevelOffsetDb) / 20.0);
    const engine::QpCoefficients coef =
        engine::ComputeQpCoefficients(kLowRateHz, kHighRateHz)[static_cast<size_t>(input.config)];
    const auto charge_coef = static_cast<float>(coef.charge);
    const auto discharge_coef = static_cast<float>(coef.discharge);
    const engine::MeterTaps& taps = engine::kMeterTaps[static_cast<size_t>(input.config)];
    engine::MeterState meter = engine::SteadyMeterState(taps, init_level);
    auto q = static_cast<float>(init_level);
    float peak_lin = 0.0f;
    double qp_lin = 0.0;
    const double period_s = 1.0 / input.prf_hz;
    int64_t next = -1;  // the impulse that reaches the frames next
    const auto impulse_sample = [&](int64_t k) {
        return std::llround((input.first_impulse_s + static_cast<double>(k) * period_s) * fs);
    };
    for (int64_t j = 0; j < frames; ++j) {
        const int64_t oldest = j * step - (n - step);
        while (impulse_sample(next) < oldest) ++next;
        float s = 0.0f;
        for (int64_t k = next;; ++k) {
            const int64_t at = impulse_sample(k) - oldest;
            if (at >= n) break;
            s += static_cast<float>(amplitude * window[static_cast<size_t>(at)]);
        }
        peak_lin = std::max(peak_lin, s);
        q = engine::QuasiPeakStep(q, s, charge_coef, discharge_coef);
        const double meter_out = engine::MeterStep(taps, meter, static_cast<double>(q));
        qp_lin =
            std::max(qp_lin, input.stage == QpStage::kMeter ? meter_out : static_cast<double>(q));
    }

    PulseModelReading reading;
    reading.peak_db = Db(peak_lin);
    reading.qp_db = Db(static_cast<float>(qp_lin));
    const std::array<float, engine::kQpCorrEntries> corr = engine::BuildQpCorrTable(input.config);
    const auto index = engine::QpCorrIndex(static_cast<float>(reading.peak_db - reading.qp_db));
    reading.corrected_qp_db = reading.qp_db + corr[static_cast<size_t>(index)];
    return reading;
}

const BandPulseResponse& PulseResponseOf(int config) {
    return kBands[static_cast<size_t>(std::clamp(config, 0, 2))];
}

PulseModelRange ModelPulseRange(PulseModelInput input, int phases) {
    // The impulses of a train whose period is a whole number of frame steps all fall at the
    // same place between two frames, which moves the peak frame's window weight by up to
    // 0.5 dB: the times step through the frame step's quarters as well as the period.
    const engine::AnalysisConfig& ac = engine::kAnalysisConfigs[static_cast<size_t>(input.config)];
    const double fs = ac.low_rate ? kLowRateHz : kHighRateHz;
    PulseModelRange range;
    for (int i = 0; i < phases; ++i) {
        const double quarter_step = static_cast<double>(i % 4) * ac.frame_step / 4.0;
        input.first_impulse_s =
            static_cast<double>(i) / (phases * input.prf_hz) + std::round(quarter_step) / fs;
        const PulseModelReading r = ModelPulseReading(input);
        if (i == 0) {
            range.low = r;
            range.high = r;
            continue;
        }
        range.low.peak_db = std::min(range.low.peak_db, r.peak_db);
        range.low.qp_db = std::min(range.low.qp_db, r.qp_db);
        range.low.corrected_qp_db = std::min(range.low.corrected_qp_db, r.corrected_qp_db);
        range.high.peak_db = std::max(range.high.peak_db, r.peak_db);
        range.high.qp_db = std::max(range.high.qp_db, r.qp_db);
        range.high.corrected_qp_db = std::max(range.high.corrected_qp_db, r.corrected_qp_db);
    }
    return range;
}

}  // namespace zum::testing
