#include "engine/sweep_measurement.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "engine/detectors.h"
#include "engine/timed_reduction.h"
#include "protocol/operating_modes.h"

namespace zum::engine {
int32_t QpCorrIndex(float peak_minus_qp_db) {
    // std::round rounds halves away from zero. A NaN difference (no level) counts as 0.
    const float scaled = std::round(10.0f * peak_minus_qp_db);
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= static_cast<float>(kQpCorrEntries - 1)) return kQpCorrEntries - 1;
    return static_cast<int32_t>(scaled);
}

void SweepMeasurement::ProcessSweepMeasurement(uint64_t freq_hz) {
    // The detectors finish the measurement and print the timing lines. A pool that refuses
    // (no configuration) leaves the results as they are.
    const auto start = FinishDetectorsWithTimingLines(engine_, console_);

    const uint16_t mask = engine_.Settings().DetectorMask;
    // One frequency-plan lookup for all conversions of the record.
    const LevelConversion conversion = engine_.LevelConversionAt(freq_hz, true);
    const int32_t bins = std::min(conversion.bin_count, kMaxBinCount);
    const ConfigTables* tables = engine_.ActiveTables();
    {
        // The record: the entry, the levels of each selected detector in mask order, the
        // result counter. RingBusy for the whole record.
        auto record = engine_.Ring().BeginRecord();
        record.AppendI32(engine_.SweepPos.load());
        // Peak levels; the quasi-peak correction needs them even when peak is not sent.
        if ((mask & (kPeakBit | kQuasiPeakBit)) != 0) {
            for (int32_t i = 0; i < bins; ++i) {
                pk_[static_cast<size_t>(i)] =
                    EngineState::LevelOf(conversion, engine_.PeakLin.data(), i);
                if ((mask & kPeakBit) != 0) record.AppendF32(pk_[static_cast<size_t>(i)]);
            }
        }
        // Quasi-peak levels, corrected by how far they lie below the peak.
        if ((mask & kQuasiPeakBit) != 0) {
            for (int32_t i = 0; i < bins; ++i)
                qp_[static_cast<size_t>(i)] =
                    EngineState::LevelOf(conversion, engine_.QpLin.data(), i);
            for (int32_t i = 0; i < bins; ++i) {
                const auto k = static_cast<size_t>(i);
                const float corr =
                    tables != nullptr
                        ? tables->qp_corr[static_cast<size_t>(QpCorrIndex(pk_[k] - qp_[k]))]
                        : 0.0f;
                record.AppendF32(qp_[k] + corr);
            }
        }
        // Average, RMS and RMS-average levels.
        const std::array<std::pair<uint16_t, const float*>, 3> others{{
            {kAverageBit, engine_.AvLin.data()},
            {kRmsBit, engine_.RmsLin.data()},
            {kRmsAverageBit, engine_.RmsAvLin.data()},
        }};
        for (const auto& [bit, lin] : others) {
            if ((mask & bit) == 0) continue;
            for (int32_t i = 0; i < bins; ++i)
                record.AppendF32(EngineState::LevelOf(conversion, lin, i));
        }
        engine_.ResultCounter += 1;
        record.AppendU32(engine_.ResultCounter);
        // A measurement taken at another attenuation than requested is counted.
        if (preselector_.AppliedAttenuation() != preselector_.RequestedAttenuation()) {
            const uint32_t count = engine_.AutomaticAttenuationCnt.fetch_add(1) + 1;
            console_.Printf("AutomaticAttenuationCnt: %u\n", count);
        }
    }
    console_.Printf("Fine Processing: %f ms\n", ElapsedMs(start));
}

void SweepMeasurement::CompleteSweepMeasurement() {
    const auto table = sweep_.SweepFreqTable();
    const int32_t pos = engine_.SweepPos.load();
    // A position outside the table (an empty table) has nothing to measure.
    if (pos < 0 || static_cast<size_t>(pos) >= table.size()) {
        engine_.Assembly().Completed();
        return;
    }
    ProcessSweepMeasurement(table[static_cast<size_t>(pos)]);
    // On to the next entry; a continuous sweep starts over at entry 0, a single sweep ends
    // with SweepDone.
    const auto count = static_cast<int32_t>(table.size());
    if (pos < count - 1) {
        engine_.SweepPos.store(pos + 1);
        tuning_.TuneToSweepPoint();
    } else if (engine_.Settings().OperatingMode == protocol::OperatingMode::kContinuousSweep) {
        engine_.SweepPos.store(0);
        tuning_.TuneToSweepPoint();
    } else {
        engine_.Status().Set(kSweepDone);
    }
    engine_.Assembly().Completed();
}

}  // namespace zum::engine
