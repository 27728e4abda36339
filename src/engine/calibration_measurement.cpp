#include "engine/calibration_measurement.h"

#include <algorithm>
#include <span>

#include "engine/calibration_plausibility.h"
#include "engine/detectors.h"
#include "hardware/freq_plan_lookup.h"

namespace zum::engine {

CalibrationMeasurement::CalibrationMeasurement(CalibrationParts parts, platform::Console& console)
    : p_(parts),
      console_(console),
      slice_tuning_(parts.tuning, parts.record, parts.preselector, parts.tracking,
                    parts.outside_generator, parts.engine, parts.sweep, *this, console) {
    CalMeasured.fill(kCalNotMeasuredDb);
}

hardware::CalibrationSliceGeometry CalibrationMeasurement::SliceGeometry() const {
    const int32_t config = p_.engine.FftConfig();
    if (config < 0 || config >= kConfigCount) return {};
    const AnalysisConfig& c = kAnalysisConfigs[static_cast<size_t>(config)];
    return {c.half_span(), c.bin_spacing_hz};
}

void CalibrationMeasurement::BeginCalibrationSlice() {
    CalPointIndex = 0;
    CalMeasured.fill(kCalNotMeasuredDb);
}

void CalibrationMeasurement::StepCalibrationSlice() {
    const std::span<const uint64_t> table = p_.sweep.SweepFreqTable();
    const int32_t position = p_.engine.SweepPos.load();
    if (position < 0 || static_cast<size_t>(position) >= table.size()) return;
    const uint64_t centre_hz = table[static_cast<size_t>(position)];

    // The tracking generator moves to the bin of this calibration point.
    const uint64_t bin_hz = hardware::CalibrationBinFreq(centre_hz, SliceGeometry(), CalPointIndex);
    hardware::TrackingGeneratorSettings& generator = p_.tracking.Settings();
    generator.GeneratorFreq = bin_hz;
    hardware::ReceiverRecord& current = p_.record.Current();
    current.SetTrackingFreq(bin_hz);
    // The tracking packet (selector 00 01 10) goes out at once behind the mode bytes; from
    // 30 MHz up its rebuild sets the outside generator instead and the packet stays zero.
    p_.tracking.BuildTrackingPacket(current.TrackingFreq(), current.RequestedFreq(),
                                    generator.GeneratorLevel);
    p_.record.SendPacket(current.TrackingDdsPacket());
    p_.record.CommitChanges();
}

void CalibrationMeasurement::CompleteCalMeasurement() {
    EngineState& engine = p_.engine;
    const std::span<const uint64_t> table = p_.sweep.SweepFreqTable();
    const int32_t position = engine.SweepPos.load();
    // A position outside the table (an empty table) has nothing to measure; the block
    // callback restarts the frame assembly.
    if (position < 0 || static_cast<size_t>(position) >= table.size()) return;
    const uint64_t centre_hz = table[static_cast<size_t>(position)];

    // No timing lines in this mode. A pool that refuses (no configuration) leaves the
    // results as they are.
    engine.FlushDetectors();
    engine.FinishDetectors();

    // The corrections stored in the working table enter the level only in a verify-only
    // run: a measuring run compares the receiver's own reading with the known level.
    const LevelConversion conversion = engine.LevelConversionAt(centre_hz, VerifyOnly());
    const int32_t bins = std::min(conversion.bin_count, kMaxBinCount);
    {
        // The record: the entry, the levels measured so far (peak only) and the result
        // counter. RingBusy for the whole record.
        auto record = engine.Ring().BeginRecord();
        record.AppendI32(position);
        if ((engine.Settings().DetectorMask & kPeakBit) != 0) {
            if (CalPointIndex >= 0 && CalPointIndex < bins) {
                CalMeasured[static_cast<size_t>(CalPointIndex)] =
                    EngineState::LevelOf(conversion, engine.PeakLin.data(), CalPointIndex);
            }
            for (int32_t i = 0; i < bins; ++i)
                record.AppendF32(CalMeasured[static_cast<size_t>(i)]);
        }
        engine.ResultCounter += 1;
        record.AppendU32(engine.ResultCounter);
    }

    engine.Assembly().Completed();

    // The next point of the slice, if any. There is no measurement beyond the last bin: its
    // measurement completes the slice.
    if (CalPointIndex < bins - 1) {
        ++CalPointIndex;
        StepCalibrationSlice();
        return;
    }
    FinishSlice(centre_hz, position, static_cast<int32_t>(table.size()), bins);
}

void CalibrationMeasurement::FinishSlice(uint64_t centre_hz, int32_t position, int32_t entries,
                                         int32_t bins) {
    EngineState& engine = p_.engine;
    // A measuring run stores the slice's corrections. Every row goes on its own; a failed
    // one is reported by the store and the loop goes on. A slice with a bin that did not see
    // the known signal (or, without the peak detector, measured nothing) is refused whole:
    // the band keeps its corrections.
    if (!VerifyOnly()) {
        const int32_t band = hardware::BandIndex(centre_hz);
        const hardware::CalibrationSliceGeometry geometry = SliceGeometry();
        const auto refusal = ImplausibleCalibrationSlice(
            std::span<const float>(CalMeasured.data(), static_cast<size_t>(std::max(bins, 0))),
            CalGenLevel, p_.preselector.AppliedAttenuation(), centre_hz, geometry);
        if (refusal) {
            console_.Printf("Calibration of band %d refused, nothing stored: %s\n",
                            static_cast<int>(band), refusal->c_str());
            p_.points.SliceRefused(band, *refusal);
        } else {
            p_.points.SliceAccepted(band, centre_hz);
            for (int32_t i = 0; i < bins; ++i) {
                p_.points.PreselDACCalPoint(band,
                                            hardware::CalibrationBinFreq(centre_hz, geometry, i),
                                            CalGenLevel - CalMeasured[static_cast<size_t>(i)]);
            }
            p_.points.SliceStored(band);
        }
    }
    // SliceDone waits for the client's next step, SweepDone ends the run. Either flag
    // suspends the frame assembly of the calibration sweep, so the slice is measured and
    // stored once.
    if (position < entries - 1) {
        // The line first: a client that sees SliceDone finds it already printed.
        console_.Printf("----------------------- SET NEXT\n");
        engine.Status().Set(kSliceDone);
    } else {
        engine.Status().Set(kSweepDone);
    }
    engine.Assembly().Completed();
}

}  // namespace zum::engine
