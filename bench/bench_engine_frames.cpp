// The frame assembly of the engine, per analysis configuration, on one core: blocks of 12288
// samples driven into the block callback as the digitiser delivers them, every one with a
// sync marker at its first sample, no arming or settling left, so that every step of S
// samples is a frame (window, FFT with the prepared plan, magnitudes into the matrix). A
// measurement that completes takes the status call and the do-nothing completion step and
// loses the rest of its block, as in the server.
//
//   BM_FrameAssembly/<config>          frames/s and x_real_time (24 000, 48 000 and 512 000
//                                      frames/s are real time in configurations 0, 1, 2)
//   BM_MeasurementBuffers/<config>/<ms> the measurement buffers Reconfigure makes: the
//                                      magnitude matrix and the workers' buffers (MiB)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/block_callback.h"
#include "engine/engine_config.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "hardware/acquisition_driver.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/general_params.h"
#include "store/settings_tables.h"

namespace zum::engine {
namespace {

// A digitiser that reports a clean status and accepts everything.
class QuietDigitiser final : public hardware::AcquisitionDriver {
  public:
    bool InitHW(char*, char*, int*) override { return false; }
    void SetCallbackTesk(hardware::SampleBlockSink*) override {}
    bool OpenHW() override { return true; }
    int StartHW(long) override { return hardware::kSamplesPerBlock; }
    void StopHW() override {}
    void CloseHW() override {}
    uint8_t Cmd_ExtIO(int, void*, int32_t* length) override {
        if (length != nullptr) *length = 0;
        return 0;
    }
};

class NoAux final : public hardware::AuxTrackingSink {
  public:
    bool SendTrackingByte(uint8_t) override { return true; }
};

struct Engine {
    Engine() {
        engine.SetSampleRates(192000.0f, 6144000.0f);
        engine.InitEngineState();
    }
    void Measure(int config, uint16_t meas_time_ms) {
        engine.MeasTime = meas_time_ms;
        engine.DetectorMask = kAllDetectors;
        engine.OperatingMode = 4;
        engine.Reconfigure(config);
        engine.SetAcquisitionStopped(false);
        engine.StartupSkipPending = 0;
        engine.MeasurementRestart();
        engine.ArmCountdown = 0;
        engine.SettleSkip = 0;
    }

    platform::Console console{platform::Console::Mode::kCapture};
    platform::Sleeper sleeper;
    store::GeneralParams params;
    store::FreqPlanTable freq_plan;
    store::FilterDacTable filter_dacs;
    store::CalTableSet cal_tables;
    QuietDigitiser driver;
    NoAux aux;
    EngineState engine{console, sleeper, {&params, &freq_plan, &cal_tables}};
    hardware::RecordControl record{driver, aux, engine, sleeper, console};
    hardware::Preselector preselector{record, driver, engine, params, filter_dacs};
    HardwareStatusCheck status_check{engine, driver, record, preselector, console};
    std::mutex EngineMutex;
    BlockCallback callback{engine, EngineMutex, driver, record, status_check};
};

void BM_FrameAssembly(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    const AnalysisConfig& c = kAnalysisConfigs[static_cast<size_t>(config)];
    Engine rig;
    rig.Measure(config, 100);
    if (!rig.engine.MeasurementReady()) {
        state.SkipWithError("no memory for the measurement buffers");
        return;
    }
    // Noise-like samples (the FFT's speed does not depend on them), a marker at sample 0.
    std::vector<float> iq(2 * static_cast<size_t>(kBlockSamples));
    uint32_t seed = 12345;
    for (float& v : iq) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<uint8_t> markers(static_cast<size_t>(kBlockSamples), 0);
    markers[0] = 1;

    const int64_t per_measurement = rig.engine.FramesPerMeasurement();
    // One whole measurement first: the matrix's pages are touched (and faulted in) once per
    // reconfiguration, not per measurement; the figure is the steady state.
    const int64_t frames_per_block = kBlockSamples / c.frame_step;
    for (int64_t b = 0; b <= per_measurement / frames_per_block + 1; ++b) {
        rig.callback.OnSampleBlock(kBlockSamples, 0, 0, iq.data(), markers.data());
    }
    int64_t frames = 0;
    for (auto _ : state) {
        const int64_t before = rig.engine.FramesCollected;
        rig.callback.OnSampleBlock(kBlockSamples, 0, 0, iq.data(), markers.data());
        const int64_t after = rig.engine.FramesCollected;
        // A completion in the block resets the count after its last frame.
        frames += after >= before ? after - before : per_measurement - before + after;
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(frames) / c.real_time_frame_hz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameAssembly)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ceiling: the FFT alone with the configuration's prepared plan, one transform per frame.
void BM_FftOnly(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    const AnalysisConfig& c = kAnalysisConfigs[static_cast<size_t>(config)];
    Engine rig;
    ConfigTables& t = rig.engine.Tables(config);
    const size_t floats = 2 * static_cast<size_t>(c.fft_length);
    for (size_t k = 0; k < floats; ++k) t.frame[k] = static_cast<float>(k % 13) * 0.1f;
    const int64_t frames_per_block = kBlockSamples / c.frame_step;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int64_t f = 0; f < frames_per_block; ++f)
            t.plan.Execute(t.frame.data(), t.spectrum.data());
        frames += frames_per_block;
        benchmark::DoNotOptimize(t.spectrum.data());
    }
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(frames) / c.real_time_frame_hz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FftOnly)->Arg(0)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MeasurementBuffers(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    const auto meas_time_ms = static_cast<uint16_t>(state.range(1));
    Engine rig;
    if (!rig.engine.CreateWorkerPools()) {
        state.SkipWithError("cannot start the worker pools");
        return;
    }
    for (auto _ : state) {
        rig.Measure(config, meas_time_ms);
        benchmark::DoNotOptimize(rig.engine.Matrix().data());
    }
    if (!rig.engine.MeasurementReady()) {
        state.SkipWithError("no memory for the measurement buffers");
        return;
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    const double matrix = static_cast<double>(rig.engine.Matrix().bytes()) / kMiB;
    const double workers = static_cast<double>(rig.engine.Pools()->BufferBytes()) / kMiB;
    state.counters["matrix_MiB"] = matrix;
    state.counters["workers_MiB"] = workers;
    state.counters["buffers_MiB"] = static_cast<double>(rig.engine.MeasurementBufferBytes()) / kMiB;
    rig.engine.DestroyWorkerPools();
}
BENCHMARK(BM_MeasurementBuffers)
    ->ArgsProduct({{0, 1, 2}, {100, 1000}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zum::engine

BENCHMARK_MAIN();
