#include "hardware/receiver_tuning.h"

#include "hardware/freq_plan_lookup.h"
#include "hardware/receiver_packets.h"
#include "hardware/receiver_record.h"

namespace zum::hardware {

ReceiverTuning::ReceiverTuning(RecordControl& record, FrontEndTuning& front_end,
                               Preselector& preselector, NcoSampling& nco,
                               TrackingGenerator& tracking, OutsideGeneratorLink& outside_generator,
                               AcquisitionDriver& driver, EngineHooks& engine,
                               const store::FreqPlanTable& freq_plan, SweepSettings& sweep,
                               platform::Console& console)
    : record_(record),
      front_end_(front_end),
      preselector_(preselector),
      nco_(nco),
      tracking_(tracking),
      outside_generator_(outside_generator),
      driver_(driver),
      engine_(engine),
      freq_plan_(freq_plan),
      sweep_(sweep),
      console_(console) {}

void ReceiverTuning::PrepareTuning(uint64_t freq_hz) {
    ReceiverRecord& current = record_.Current();
    const TrackingGeneratorSettings& generator = tracking_.Settings();

    current.SetRequestedFreq(freq_hz);
    // A negative result (a front end that could not be programmed, or a conversion-path
    // frequency without a plan row) is not tested here: FrontEndTune has printed why, left
    // the front end on its last good programming, and the value flows on as the frequency
    // the NCO works at, where it finds no sampling range.
    const int32_t result = front_end_.FrontEndTune(freq_hz);
    current.SetAuxTrackingByte(AuxTrackingByteFor(generator.GeneratorOn, freq_hz));
    const auto tuning_freq_hz = static_cast<uint64_t>(static_cast<int64_t>(result));
    current.SetTuningFreq(tuning_freq_hz);
    nco_.SelectSamplingRate(tuning_freq_hz);

    // The I/Q exchange of the row that serves the receive frequency; the result is not used.
    const int32_t row = FindFreqRow(freq_plan_, freq_hz);
    uint8_t swap_iq = row >= 0 ? freq_plan_.rows[static_cast<size_t>(row)].SWAP_IQ : 0;
    int32_t length = 0;
    driver_.Cmd_ExtIO(kExtIoSwapIq, &swap_iq, &length);

    if (generator.GeneratorMode == 0 || generator.GeneratorMode == 1) {
        current.SetTrackingFreq(generator.GeneratorFreq);
    }
    outside_generator_.GenSetOutput(generator.GeneratorFreq, freq_hz);
    current.SetNcoOffset(nco_.NcoOffsetSetting());

    uint32_t mode_word = current.PacketModeWord() | kModeTuned;
    if (engine_.FftConfig() == 0) {
        mode_word |= kModeLowRate;
    } else {
        mode_word &= ~kModeLowRate;
    }
    current.SetPacketModeWord(mode_word);

    preselector_.BuildFilterAttenPacket(current.RequestedFreq());
    nco_.BuildNcoPacket(static_cast<double>(result));
    // After the NCO packet: the DDS is served only while NcoFreq equals the receive frequency.
    tracking_.BuildTrackingPacket(current.TrackingFreq(), current.RequestedFreq(),
                                  generator.GeneratorLevel);
}

bool ReceiverTuning::TuneToSweepPoint() {
    const std::span<const uint64_t> table = sweep_.SweepFreqTable();
    const int32_t position = sweep_.SweepPos();
    // An empty table (a sweep table of n = 0 while the acquisition runs) or a position past
    // its end has no frequency to read: nothing is tuned rather than reading outside the
    // table. Said once until a tuning succeeds, since the engine asks again after every
    // measurement.
    if (position < 0 || static_cast<size_t>(position) >= table.size()) {
        if (!reported_no_sweep_point_) {
            console_.Printf("TuneToSweepPoint: no entry %d in a sweep table of %zu, not tuned\n",
                            static_cast<int>(position), table.size());
            reported_no_sweep_point_ = true;
        }
        return false;
    }
    reported_no_sweep_point_ = false;

    preselector_.SetAppliedAttenuation(preselector_.RequestedAttenuation());
    engine_.SelectCalTable(preselector_.AppliedAttenuation());

    const uint64_t freq_hz = table[static_cast<size_t>(position)];
    const int32_t band = BandIndex(freq_hz);
    engine_.SetBandIndex(band);
    const int32_t fft_config = RangeIndex(band);
    if (fft_config != engine_.FftConfig()) engine_.Reconfigure(fft_config);

    PrepareTuning(freq_hz);
    record_.DumpCurrentRecord();
    record_.CommitChanges();
    return true;
}

}  // namespace zum::hardware
