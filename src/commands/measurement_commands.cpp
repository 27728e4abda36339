#include "commands/measurement_commands.h"

#include <algorithm>
#include <cstdint>

#include "commands/hardware_commands.h"
#include "common/byte_order.h"
#include "hardware/freq_plan_lookup.h"
#include "hardware/receiver_record.h"
#include "protocol/operating_modes.h"
#include "protocol/sweep_requests.h"

namespace zum::commands {
namespace {

constexpr int kStartedBlockSamples = hardware::kSamplesPerBlock;
constexpr int32_t kErrorStartFailed = 16;
constexpr int32_t kErrorAlreadyRunning = 8;
constexpr size_t kResultsHeadBytes = 12;

// True when the conversion path has no plan row for `freq_hz`: below the first row, or more
// than half a row step above the last one (the tuning would measure at the last row).
bool OutsideFreqPlan(const store::FreqPlanTable& plan, uint64_t freq_hz) {
    if (freq_hz < hardware::kConversionPathFromHz) return false;
    const int32_t row = hardware::FindFreqRow(plan, freq_hz);
    if (row < 0) return true;
    const int32_t last = plan.count - 1;
    if (row != last || last < 1) return false;
    const uint64_t last_hz = plan.rows[static_cast<size_t>(last)].FreqIn;
    const uint64_t step_hz = last_hz - plan.rows[static_cast<size_t>(last - 1)].FreqIn;
    return freq_hz > last_hz + step_hz / 2;
}

}  // namespace

void MeasurementCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kSetSweepTable, [this](CommandRequest& r) { SetSweepTable(r); });
    table.Register(CommandCode::kStartManualMode,
                   [this](CommandRequest& r) { StartManualMode(r); });
    table.Register(CommandCode::kStopManualMode, [this](CommandRequest& r) { StopManualMode(r); });
    table.Register(CommandCode::kReadResults, [this](CommandRequest& r) { ReadResults(r); });
    table.Register(CommandCode::kSweepStop, [this](CommandRequest& r) { SweepStop(r); });
    table.Register(CommandCode::kSweepStart, [this](CommandRequest& r) { SweepStart(r); });
}

void MeasurementCommands::SetSweepTable(CommandRequest& request) {
    const std::optional<protocol::SweepTableRequest> decoded =
        protocol::DecodeSweepTable(request.Payload());
    if (!decoded) return;
    const protocol::SweepTableRequest& t = *decoded;
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        engine::EngineState& engine = p_.engine;
        // The table's settings. RequestedAttenuation is kept whatever its value: the
        // preselector and the calibration-table choice treat values other than -10, 0, 10,
        // 20 and 30 as they always do (the 0 dB corrections, the attenuator word of the value).
        engine::MeasurementSettings settings;
        settings.OperatingMode = t.OperatingMode;
        settings.DetectorMask = t.DetectorMask;
        FilterType = t.FilterType;
        settings.MeasTime = t.MeasTime;
        p_.preselector.SetRequestedAttenuation(t.RequestedAttenuation);
        RfInput = t.RfInput;
        RfOutput = t.RfOutput;
        auto& generator = p_.tracking.Settings();
        generator.GeneratorOn = t.GeneratorOn;
        generator.GeneratorMode = t.GeneratorMode;
        generator.GeneratorFreq = t.GeneratorFreq;
        generator.GeneratorLevel = t.GeneratorLevel;
        settings.CalBypass = t.CalBypass;

        if (settings.OperatingMode == protocol::OperatingMode::kFixedList) {
            // A fixed-list run: its nine centres replace the request's list, 100 ms and the
            // peak detector whatever the request said, the three lists cleared.
            settings.MeasTime = 100;
            settings.DetectorMask = protocol::DetectorBit(protocol::Detector::kPeak);
            p_.sweep_freq_table.assign(engine::kFixedListTable.begin(),
                                       engine::kFixedListTable.end());
            for (size_t i = 0; i < p_.sweep_freq_table.size(); ++i)
                console_.Printf("pSweepFreqTable[%d]=%u\n", static_cast<int>(i),
                                static_cast<unsigned>(p_.sweep_freq_table[i]));
            if (fixed_list_ != nullptr) fixed_list_->StartFixedListRun();
        } else {
            // Any other mode measures the request's list.
            p_.sweep_freq_table = t.freqs_hz;
            for (size_t i = 0; i < p_.sweep_freq_table.size(); ++i) {
                console_.Printf("pSweepFreqTable[%d]=%u\n", static_cast<int>(i),
                                static_cast<unsigned>(p_.sweep_freq_table[i]));
                // Measured at the plan's last row, not where it was asked for: said once.
                if (OutsideFreqPlan(p_.tuning.FreqPlan(), p_.sweep_freq_table[i]))
                    console_.Printf("Sweep entry %d outside the frequency plan\n",
                                    static_cast<int>(i));
            }
        }

        engine.ApplyMeasurementSettings(settings);

        console_.Printf("\nSweep Table Received\n");
        console_.Printf("OperatingMode Mask %02X\n", settings.OperatingMode);
        console_.Printf("Filter type %02X\n", FilterType);
        console_.Printf("Input Atten %ddB\n", p_.preselector.RequestedAttenuation());
        console_.Printf("RF Input: %c\n", RfInput);
        console_.Printf("RF Out: %d\n", RfOutput);
        console_.Printf("Generator On: %d\n", generator.GeneratorOn);
        console_.Printf("Generator Mode: %d\n", generator.GeneratorMode);
        console_.Printf("Generator Freq %u\n", static_cast<unsigned>(generator.GeneratorFreq));
        console_.Printf("Generator Level %5.1f\n", static_cast<double>(generator.GeneratorLevel));

        // The new table starts at entry 0 with no flags, results or band. Reconfigure(-1)
        // leaves FftConfig at -1 (and frees the measurement buffers), so the next tuning
        // reconfigures from scratch.
        engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone);
        engine.SweepPos.store(0);
        engine.AutomaticAttenuationCnt.store(0);
        engine.Ring().Empty();
        p_.record.ZeroSentRecord();
        engine.SetBandIndex(-1);
        engine.Reconfigure(-1);
        p_.nco.ResetSamplingIndex();

        // A running manual or continuous measurement goes on at the new table's first entry.
        if ((settings.OperatingMode == protocol::OperatingMode::kManual ||
             settings.OperatingMode == protocol::OperatingMode::kContinuousSweep) &&
            !engine.AcquisitionStopped())
            p_.tuning.TuneToSweepPoint();
    }
    // After the mutex is released: no lock across socket I/O.
    request.ReplyTagEcho();
}

void MeasurementCommands::StartAcquisition(const std::function<void()>& tune) {
    std::unique_lock<std::mutex> engine_lock(engine_mutex_);
    engine::EngineState& engine = p_.engine;
    // Start the digitiser unless it runs already (which is recorded as an error).
    if (engine.AcquisitionStopped()) {
        // Blocks arrive while the mutex is released around StartHW, and the tuning runs
        // only after it. Until then the engine still holds the configuration and tuning of
        // the last measured entry, against a SweepPos the start may have reset: a measurement
        // finished in that window became a record of the wrong entry, sized for the wrong
        // configuration. So the start-up skip holds every block until the tune, and only the
        // five it is meant to drop count.
        engine.Assembly().HoldStartupSkip();
        engine.SetAcquisitionStopped(false);
        engine_lock.unlock();
        const int started = p_.driver.StartHW(0);
        engine_lock.lock();
        engine.Assembly().ReleaseStartupSkip();
        p_.dsp_lib_error_state = started == kStartedBlockSamples ? 0 : kErrorStartFailed;
    } else {
        p_.dsp_lib_error_state |= kErrorAlreadyRunning;
    }
    p_.front_end.ClearVhfActive();
    console_.Printf("DspLibErrorState: %d\n", p_.dsp_lib_error_state);
    // Tune to the first point; the FIFO-full count starts again with the run.
    if (tune) tune();
    engine.FifoFullCnt.store(0);
}

void MeasurementCommands::StopAcquisition() {
    std::unique_lock<std::mutex> engine_lock(engine_mutex_);
    engine::EngineState& engine = p_.engine;
    if (engine.AcquisitionStopped()) return;
    engine.SetAcquisitionStopped(true);
    engine_lock.unlock();
    p_.driver.StopHW();
    engine_lock.lock();
    engine.Status().Clear(engine::kRingOverflow);
    engine.Ring().Empty();
}

void MeasurementCommands::StartManualMode(CommandRequest& request) {
    console_.Printf("Start Manual Mode\n");
    request.ReplyZeroByte();
    StartAcquisition([this] { p_.tuning.TuneToSweepPoint(); });
}

void MeasurementCommands::StopManualMode(CommandRequest& request) {
    console_.Printf("Stop Manual Mode\n");
    request.ReplyZeroByte();
    StopAcquisition();
}

void MeasurementCommands::SweepStart(CommandRequest& request) {
    console_.Printf("Sweep Start\n");
    request.ReplyZeroByte();
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        p_.engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone);
        p_.engine.SweepPos.store(0);
        p_.engine.Ring().Empty();
    }
    StartAcquisition([this] { p_.tuning.TuneToSweepPoint(); });
}

void MeasurementCommands::SweepStop(CommandRequest& request) {
    console_.Printf("Sweep Stop\n");
    console_.Printf("------ Fifo Full Detected: %u\n", p_.engine.FifoFullCnt.load());
    StopAcquisition();
    request.ReplyZeroByte();
}

void MeasurementCommands::ReadResults(CommandRequest& request) {
    engine::EngineState& engine = p_.engine;
    // MaxAttenuation is reported once: read and cleared in one step.
    const uint8_t status = engine.Status().LoadAndClear(engine::kMaxAttenuation);
    const uint32_t counter = engine.AutomaticAttenuationCnt.load();
    // The reply: status, byte count and attenuation counter, then the ring's records.
    // TakeRingContents holds RingBusy for the copy. At most the bytes that fit in
    // one reply are taken; the rest stay for the next read.
    std::vector<uint8_t> reply(kResultsHeadBytes + kMaxResultBytes);
    const size_t taken =
        engine.Ring().TakeRingContents(std::span<uint8_t>(reply).subspan(kResultsHeadBytes));
    reply.resize(kResultsHeadBytes + taken);
    StoreLe32(reply.data(), status);
    StoreLe32(reply.data() + 4, static_cast<uint32_t>(taken));
    StoreLe32(reply.data() + 8, counter);
    request.Reply(reply);
}

}  // namespace zum::commands
