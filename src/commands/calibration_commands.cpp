#include "commands/calibration_commands.h"

#include <bit>

#include "commands/hardware_commands.h"
#include "protocol/operating_modes.h"
#include "store/table_names.h"

namespace zum::commands {
void CalibrationCommands::Register(CommandTable& table) {
    using protocol::CommandCode;
    table.Register(CommandCode::kSetCalSweepTable,
                   [this](CommandRequest& r) { SetCalSweepTable(r); });
    table.Register(CommandCode::kCalSweepStart, [this](CommandRequest& r) { CalSweepStart(r); });
    table.Register(CommandCode::kCalSweepStop, [this](CommandRequest& r) { CalSweepStop(r); });
    table.Register(CommandCode::kCalNextFrequency,
                   [this](CommandRequest& r) { CalNextFrequency(r); });
}

void CalibrationCommands::SetCalSweepTable(CommandRequest& request) {
    const std::optional<CalTableRequest> decoded = protocol::DecodeCalSweepTable(request.Payload());
    if (!decoded) return;
    const CalTableRequest& t = *decoded;
    // A calibration measures one level per bin with one detector. A table selecting more
    // than one is refused as a whole: the previous table, mode, settings and state stay as
    // they were, the reply still goes out (the client waits for it), the message follows it
    // and the server goes on serving.
    const bool refused =
        std::popcount(static_cast<unsigned>(t.DetectorMask & protocol::kAllDetectorBits)) > 1;
    {
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        if (!refused) {
            // 1.
            engine::EngineState& engine = p_.engine;
            engine::MeasurementSettings settings = engine.Settings();
            settings.OperatingMode = t.OperatingMode;
            settings.DetectorMask = t.DetectorMask;
            settings.MeasTime = t.MeasTime;
            engine.ApplyMeasurementSettings(settings);
            FilterType = t.FilterType;
            p_.preselector.SetRequestedAttenuation(t.RequestedAttenuation);
            RfInput = t.RfInput;
            RfOutput = t.RfOutput;
            hardware::TrackingGeneratorSettings& generator = p_.tracking.Settings();
            generator.GeneratorLevel = t.GeneratorLevel;
            generator.GeneratorOn = 1;
            generator.GeneratorMode = 0;
            p_.calibration.CalGenLevel = t.CalGenLevel;
            p_.signal_generator.SetOutsideGeneratorLevel(t.CalGenLevel);
            TablePreparation = t.TablePreparation;
            p_.calibration.CalVerifyOnly = t.CalVerifyOnly;
            // 2.
            p_.sweep_freq_table = t.freqs_hz;
        }
        for (size_t i = 0; i < t.freqs_hz.size(); ++i)
            console_.Printf("pSweepFreqTable[%d]=%u\n", static_cast<int>(i),
                            static_cast<unsigned>(t.freqs_hz[i]));
        // 6 to 9 (their texts follow the reply).
        if (!refused) PrepareCalibration(t);
    }
    // 3. After the mutex is released: no lock across socket I/O.
    request.ReplyTagEcho();
    // 4. The values of the request (a refused one included).
    console_.Printf("\nSweep Table Received\n");
    console_.Printf("OperatingMode Mask %02X\n", t.OperatingMode);
    console_.Printf("Filter type %02X\n", t.FilterType);
    console_.Printf("Input Atten %ddB\n", t.RequestedAttenuation);
    console_.Printf("RF Input: %c\n", t.RfInput);
    console_.Printf("RF Out: %d\n", t.RfOutput);
    console_.Printf("Generator On: %d\n", 1);
    console_.Printf("Generator Level %5.1f\n", static_cast<double>(t.GeneratorLevel));
    // 5.
    if (refused) {
        console_.Printf("ERROR: 1 detector allowed in calibration mode\n");
        return;
    }
    // 9.
    console_.Printf("----------------------- RESET NEXT\n");
}

void CalibrationCommands::PrepareCalibration(const CalTableRequest& t) {
    engine::EngineState& engine = p_.engine;
    // 6. Reconfigure(-1) leaves FftConfig at -1, so the next tuning reconfigures and hands
    //    the new DetectorMask to the workers.
    engine.SweepPos.store(0);
    engine.AutomaticAttenuationCnt.store(0);
    engine.SetBandIndex(-1);
    engine.Reconfigure(-1);
    // 7.
    p_.store.SetCurrentCalTable(store::CalTableForAttenuation(t.RequestedAttenuation));
    // 8. The preparation waits for the run's first slice that passes the plausibility
    //    check (CalibrationCorrections): a run that measured nothing usable leaves the
    //    stored corrections as they were. A verify-only run prepares nothing.
    p_.corrections.ArmPreparation(t.TablePreparation, t.CalVerifyOnly != 0);
    // 9.
    engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone | engine::kSliceDone);
    engine.Ring().Empty();
}

void CalibrationCommands::CalSweepStart(CommandRequest& request) {
    // 1.
    console_.Printf("Sweep Start 4 Calib\n");
    request.ReplyZeroByte();
    // 2. A missing port prints the port's messages; the sweep starts without the outside
    //    generator.
    p_.signal_generator.OpenPort();
    p_.signal_generator.GenAttach();
    {
        // 3. SliceDone is cleared too: the start begins again at entry 0, and a slice left
        //    done by an earlier start would keep the frame assembly of mode 5 suspended.
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        p_.engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone | engine::kSliceDone);
        p_.engine.SweepPos.store(0);
        p_.engine.Ring().Empty();
    }
    // 4.
    p_.measurement.StartAcquisition([this] { p_.calibration.TuneForCalibrationPoint(); });
}

void CalibrationCommands::CalNextFrequency(CommandRequest& request) {
    // 1.
    console_.Printf("Next Frequency 4 Calib\n");
    request.ReplyZeroByte();
    std::lock_guard<std::mutex> engine_lock(engine_mutex_);
    engine::EngineState& engine = p_.engine;
    // A step past the last entry has no slice to begin: it is refused with one line and
    // changes nothing (position, flags, results and tuning stay as they are).
    const int32_t next = engine.SweepPos.load() + 1;
    const auto entries = static_cast<int32_t>(p_.sweep_freq_table.size());
    if (next >= entries) {
        console_.Printf("Next Frequency 4 Calib: no entry %d in a calibration table of %d\n",
                        static_cast<int>(next), static_cast<int>(entries));
        return;
    }
    // 2.
    engine.SweepPos.store(next);
    engine.Status().Clear(engine::kRingOverflow | engine::kSliceDone);
    engine.Ring().Empty();
    // 3.
    console_.Printf("----------------------- RESET NEXT\n");
    // 4.
    p_.calibration.TuneForCalibrationPoint();
    engine.FifoFullCnt.store(0);
}

void CalibrationCommands::CalSweepStop(CommandRequest& request) {
    // 1.
    console_.Printf("Sweep Stop 4 Calib\n");
    console_.Printf("------ Fifo Full Detected: %u\n", p_.engine.FifoFullCnt.load());
    request.ReplyZeroByte();
    // 2.
    p_.signal_generator.GenRelease();
    p_.signal_generator.ClosePort();
    // 3.
    p_.measurement.StopAcquisition();
    // 4. Only the table of the run's attenuation: the corrections it wrote take effect. The
    //    table is read outside EngineMutex and swapped in under it.
    p_.store.LoadCalTable(store::CalTableForAttenuation(p_.preselector.RequestedAttenuation()),
                          &engine_mutex_);
}

}  // namespace zum::commands
