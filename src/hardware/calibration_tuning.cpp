#include "hardware/calibration_tuning.h"

#include <span>

#include "hardware/freq_plan_lookup.h"

namespace zum::hardware {

uint64_t CalibrationBinFreq(uint64_t centre_hz, CalibrationSliceGeometry geometry, int32_t bin) {
    // The product in single precision, then truncated toward zero: bins above H give a
    // negative offset, truncated toward zero as well (bin H + 1 of configuration 0 is
    // F + 46 Hz, not F + 47 Hz).
    const float offset_hz = static_cast<float>(geometry.half_span - bin) * geometry.bin_spacing_hz;
    const auto t = static_cast<int64_t>(offset_hz);
    return static_cast<uint64_t>(static_cast<int64_t>(centre_hz) - t);
}

CalibrationTuning::CalibrationTuning(ReceiverTuning& tuning, RecordControl& record,
                                     Preselector& preselector, TrackingGenerator& tracking,
                                     OutsideGeneratorLink& outside_generator, EngineHooks& engine,
                                     const SweepSettings& sweep, CalibrationSliceHooks& slice,
                                     platform::Console& console)
    : tuning_(tuning),
      record_(record),
      preselector_(preselector),
      tracking_(tracking),
      outside_generator_(outside_generator),
      engine_(engine),
      sweep_(sweep),
      slice_(slice),
      console_(console) {}

bool CalibrationTuning::TuneForCalibrationPoint() {
    const std::span<const uint64_t> table = sweep_.SweepFreqTable();
    const int32_t position = sweep_.SweepPos();
    // An empty calibration table has no slice to begin: nothing is tuned rather than reading
    // outside the table.
    if (position < 0 || static_cast<size_t>(position) >= table.size()) {
        if (!reported_no_entry_) {
            console_.Printf(
                "TuneForCalibrationPoint: no entry %d in a calibration table of %zu, not tuned\n",
                static_cast<int>(position), table.size());
            reported_no_entry_ = true;
        }
        return false;
    }
    reported_no_entry_ = false;
    const uint64_t centre_hz = table[static_cast<size_t>(position)];

    // 1. Only a verify-only run applies the stored corrections; a measuring run leaves them
    //    out of its levels, so the working table is not refilled.
    preselector_.SetAppliedAttenuation(preselector_.RequestedAttenuation());
    if (slice_.VerifyOnly()) engine_.SelectCalTable(preselector_.AppliedAttenuation());

    // 2. The band of the slice's centre, and the analysis configuration it is measured in.
    const int32_t band = BandIndex(centre_hz);
    engine_.SetBandIndex(band);
    const int32_t fft_config = RangeIndex(band);
    if (fft_config != engine_.FftConfig()) engine_.Reconfigure(fft_config);

    // 3. A new slice begins: the generator starts on its first bin.
    slice_.BeginCalibrationSlice();
    const uint64_t bin0_hz = CalibrationBinFreq(centre_hz, slice_.SliceGeometry(), 0);
    tracking_.Settings().GeneratorFreq = bin0_hz;

    // 4. The generator follows the path F is received on: a slice centred at or above
    //    30 MHz is measured on the conversion path, where only the outside generator reaches
    //    the receiver, also for its bins below 30 MHz (a slice centred on 30 MHz begins at
    //    27.48 MHz). Below, the DDS serves the whole slice.
    if (centre_hz >= kOutsideGeneratorFromHz || bin0_hz >= kOutsideGeneratorFromHz)
        outside_generator_.GenSetFrequencyLevel(bin0_hz);

    // 5. With GeneratorMode 0 the preparation takes GeneratorFreq as TrackingFreq, so the
    //    DDS (below 30 MHz) starts on bin 0 as well; on the conversion path the preparation
    //    switches the outside generator on at bin 0.
    tuning_.PrepareTuning(centre_hz);
    record_.DumpCurrentRecord();
    record_.CommitChanges();
    return true;
}

}  // namespace zum::hardware
