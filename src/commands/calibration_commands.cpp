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
            // The table's settings: measurement, input, tracking generator and outside
            // generator levels, and how the run prepares the stored corrections.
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
            // The entries the calibration steps through.
            p_.sweep_freq_table = t.freqs_hz;
        }
        for (size_t i = 0; i < t.freqs_hz.size(); ++i)
            console_.Printf("pSweepFreqTable[%d]=%u\n", static_cast<int>(i),
                            static_cast<unsigned>(t.freqs_hz[i]));
        // Reset the run and arm the preparation (its text follows the reply).
        if (!refused) PrepareCalibration(t);
    }
    // After the mutex is released: no lock across socket I/O.
    request.ReplyTagEcho();
    // The values of the request (a refused one included).
    console_.Printf("\nSweep Table Received\n");
    console_.Printf("OperatingMode Mask %02X\n", t.OperatingMode);
    console_.Printf("Filter type %02X\n", t.FilterType);
    console_.Printf("Input Atten %ddB\n", t.RequestedAttenuation);
    console_.Printf("RF Input: %c\n", t.RfInput);
    console_.Printf("RF Out: %d\n", t.RfOutput);
    console_.Printf("Generator On: %d\n", 1);
    console_.Printf("Generator Level %5.1f\n", static_cast<double>(t.GeneratorLevel));
    if (refused) {
        console_.Printf("ERROR: 1 detector allowed in calibration mode\n");
        return;
    }
    console_.Printf("----------------------- RESET NEXT\n");
}

void CalibrationCommands::PrepareCalibration(const CalTableRequest& t) {
    engine::EngineState& engine = p_.engine;
    // The run starts at entry 0 with no band and no configuration. Reconfigure(-1) leaves
    // FftConfig at -1, so the next tuning reconfigures and hands the new DetectorMask to the
    // workers.
    engine.SweepPos.store(0);
    engine.AutomaticAttenuationCnt.store(0);
    engine.SetBandIndex(-1);
    engine.Reconfigure(-1);
    // The corrections are written into the table of the run's attenuation.
    p_.store.SetCurrentCalTable(store::CalTableForAttenuation(t.RequestedAttenuation));
    // The preparation waits for the run's first slice that passes the plausibility check
    // (CalibrationCorrections): a run that measured nothing usable leaves the stored
    // corrections as they were. A verify-only run prepares nothing.
    p_.corrections.ArmPreparation(t.TablePreparation, t.CalVerifyOnly != 0);
    // No flags or results of an earlier run are left for the client to read.
    engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone | engine::kSliceDone);
    engine.Ring().Empty();
}

void CalibrationCommands::CalSweepStart(CommandRequest& request) {
    console_.Printf("Sweep Start 4 Calib\n");
    request.ReplyZeroByte();
    // Attach the outside generator. A missing port prints the port's messages; the sweep
    // starts without the outside generator.
    p_.signal_generator.OpenPort();
    p_.signal_generator.GenAttach();
    {
        // The start begins again at entry 0 with no flags or results left. SliceDone is
        // cleared too: a slice left done by an earlier start would keep the frame assembly
        // of the calibration sweep suspended.
        std::lock_guard<std::mutex> engine_lock(engine_mutex_);
        p_.engine.Status().Clear(engine::kRingOverflow | engine::kSweepDone | engine::kSliceDone);
        p_.engine.SweepPos.store(0);
        p_.engine.Ring().Empty();
    }
    // Start the digitiser and tune to the first entry.
    p_.measurement.StartAcquisition([this] { p_.calibration.TuneForCalibrationPoint(); });
}

void CalibrationCommands::CalNextFrequency(CommandRequest& request) {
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
    // The next entry's slice begins with no flags or results of the previous one.
    engine.SweepPos.store(next);
    engine.Status().Clear(engine::kRingOverflow | engine::kSliceDone);
    engine.Ring().Empty();
    console_.Printf("----------------------- RESET NEXT\n");
    // Tune to the entry; the FIFO-full count starts again for its slice.
    p_.calibration.TuneForCalibrationPoint();
    engine.FifoFullCnt.store(0);
}

void CalibrationCommands::CalSweepStop(CommandRequest& request) {
    console_.Printf("Sweep Stop 4 Calib\n");
    console_.Printf("------ Fifo Full Detected: %u\n", p_.engine.FifoFullCnt.load());
    request.ReplyZeroByte();
    // Release the outside generator and its port, then stop the digitiser.
    p_.signal_generator.GenRelease();
    p_.signal_generator.ClosePort();
    p_.measurement.StopAcquisition();
    // Reload only the table of the run's attenuation, so the corrections it wrote take
    // effect. The table is read outside EngineMutex and swapped in under it.
    p_.store.LoadCalTable(store::CalTableForAttenuation(p_.preselector.RequestedAttenuation()),
                          &engine_mutex_);
}

}  // namespace zum::commands
