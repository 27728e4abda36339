// The measurement work of the engine, per analysis configuration, on one core: blocks of 12288
// samples driven into the block callback as the digitiser delivers them, every one with a
// sync marker at its first sample, no arming or settling left, so that every step of S
// samples is a frame (window, FFT with the prepared plan, the output bins' magnitudes into the
// detectors' tile, the tile through the detectors whenever it is full). A measurement that
// completes takes the status call and the do-nothing completion step and loses the rest of its
// block, as in the server.
//
//   BM_FrameAssembly/<config>/0/<threads>   the frame assembly alone (no detector selected)
//   BM_FrameAssembly/<config>/31/<threads>  the whole measurement work: all five detectors
//        on 1 (the acquisition thread alone), 2 or 4 frame threads
//        frames/s and x_real_time (24 000, 48 000 and 512 000 frames/s are real time in
//        configurations 0, 1, 2)
//   BM_FftOnly/<config>               the plan alone, one transform per frame
//   BM_Completion/<config>/<threads>  what is left after the last frame of a measurement
//        with all five detectors: the frames of a full tile through the detectors, their
//        results written, and the levels of a sweep record (five detectors) into the ring
//   BM_MemoryGrowth/<config>          the process's resident memory after a 100 ms
//        measurement and after as many frames of a 65 535 ms one (VmRSS, /proc/self/status)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

EngineOptions WithThreads(int threads) {
    EngineOptions options;
    options.frame_threads = threads;
    return options;
}

struct Engine {
    // `threads` frame threads in all (1: the acquisition thread alone).
    explicit Engine(int threads = 1)
        : engine{console, sleeper, {&params, &freq_plan, &cal_tables}, WithThreads(threads)} {
        engine.SetSampleRates(192000.0f, 6144000.0f);
        engine.InitEngineState();
        engine.CreateWorkerPools();
    }
    void Measure(int config, uint16_t meas_time_ms, uint16_t mask = kAllDetectors) {
        engine.ApplyMeasurementSettings({4, mask, meas_time_ms, 0});
        engine.Reconfigure(config);
        engine.SetAcquisitionStopped(false);
        while (engine.Assembly().StepStartupSkip() != FrameAssembly::SkipStep::kNone) {
        }
        engine.MeasurementRestart();
        engine.Assembly().Restart(0, 0);
    }
    void Feed() { callback.OnSampleBlock(kBlockSamples, 0, 0, iq.data(), markers.data()); }

    platform::Console console{platform::Console::Mode::kCapture};
    platform::Sleeper sleeper;
    store::GeneralParams params;
    store::FreqPlanTable freq_plan;
    store::FilterDacTable filter_dacs;
    store::CalTableSet cal_tables;
    QuietDigitiser driver;
    NoAux aux;
    EngineState engine;
    hardware::RecordControl record{driver, aux, engine, sleeper, console};
    hardware::Preselector preselector{record, driver, engine, params, filter_dacs};
    HardwareStatusCheck status_check{engine, driver, record, preselector, console};
    AnnotatedMutex EngineMutex;
    BlockCallback callback{engine, EngineMutex, driver, record, status_check};
    std::vector<float> iq = NoiseBlock();
    std::vector<uint8_t> markers = MarkerAtZero();

  private:
    // Noise-like samples (the FFT's speed does not depend on them).
    static std::vector<float> NoiseBlock() {
        std::vector<float> v(2 * static_cast<size_t>(kBlockSamples));
        uint32_t seed = 12345;
        for (float& x : v) {
            seed = seed * 1664525u + 1013904223u;
            x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
        }
        return v;
    }
    static std::vector<uint8_t> MarkerAtZero() {
        std::vector<uint8_t> m(static_cast<size_t>(kBlockSamples), 0);
        m[0] = 1;
        return m;
    }
};

void BM_FrameAssembly(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    const auto mask = static_cast<uint16_t>(state.range(1));
    const AnalysisConfig& c = kAnalysisConfigs[static_cast<size_t>(config)];
    Engine rig(static_cast<int>(state.range(2)));
    rig.Measure(config, 100, mask);
    if (!rig.engine.MeasurementReady()) {
        state.SkipWithError("no memory for the configuration");
        return;
    }
    const int64_t per_measurement = rig.engine.FramesPerMeasurement();
    int64_t frames = 0;
    for (auto _ : state) {
        const int64_t before = rig.engine.Assembly().FramesCollected();
        rig.Feed();
        const int64_t after = rig.engine.Assembly().FramesCollected();
        // A completion in the block resets the count after its last frame.
        frames += after >= before ? after - before : per_measurement - before + after;
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["x_real_time"] = benchmark::Counter(
        static_cast<double>(frames) / c.real_time_frame_hz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameAssembly)
    ->ArgsProduct({{0, 1, 2}, {0, kAllDetectors}, {1, 2, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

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

void BM_Completion(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    Engine rig(static_cast<int>(state.range(1)));
    rig.Measure(config, 100);
    ConfigTables& t = rig.engine.Tables(config);
    StreamingDetectors& detectors = t.detectors;
    const int32_t bins = t.config.bin_count;
    std::vector<uint8_t> taken(ResultRing::kCapacityBytes);
    for (auto _ : state) {
        state.PauseTiming();
        // The worst case: the last frame filled the tile.
        detectors.Begin();
        while (!detectors.TileFull()) {
            float* row = detectors.Row();
            for (int32_t b = 0; b < bins; ++b) row[b] = 0.001f * static_cast<float>(b % 97 + 1);
            detectors.RowDone();
        }
        state.ResumeTiming();
        rig.engine.FlushDetectors();
        rig.engine.FinishDetectors();
        const LevelConversion conversion = rig.engine.LevelConversionAt(10000000, true);
        {
            auto record = rig.engine.Ring().BeginRecord();
            record.AppendI32(0);
            for (const auto* lin : {&rig.engine.PeakLin, &rig.engine.QpLin, &rig.engine.AvLin,
                                    &rig.engine.RmsLin, &rig.engine.RmsAvLin}) {
                for (int32_t i = 0; i < bins; ++i) {
                    record.AppendF32(EngineState::LevelOf(conversion, lin->data(), i));
                }
            }
            record.AppendU32(1);
        }
        state.PauseTiming();
        (void)rig.engine.Ring().TakeRingContents(taken);
        state.ResumeTiming();
    }
    state.counters["tile_frames"] = static_cast<double>(detectors.TileRows());
}
BENCHMARK(BM_Completion)
    ->ArgsProduct({{0, 1, 2}, {1, 4}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// VmRSS of this process in bytes, 0 when it cannot be read.
double ResidentBytes() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0.0;
    char line[256];
    double kib = 0.0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atof(line + 6);
    }
    std::fclose(status);
    return kib * 1024.0;
}

void BM_MemoryGrowth(benchmark::State& state) {
    const int config = static_cast<int>(state.range(0));
    const AnalysisConfig& c = kAnalysisConfigs[static_cast<size_t>(config)];
    constexpr double kMiB = 1024.0 * 1024.0;
    double short_rss = 0.0;
    double long_rss = 0.0;
    double working = 0.0;
    for (auto _ : state) {
        Engine rig;
        // A whole 100 ms measurement and a block more.
        rig.Measure(config, 100);
        const int64_t blocks =
            rig.engine.FramesPerMeasurement() / (kBlockSamples / c.frame_step) + 2;
        for (int64_t b = 0; b < blocks; ++b) rig.Feed();
        short_rss = ResidentBytes();
        // As many frames of the longest measurement a client can ask for.
        rig.Measure(config, 65535);
        for (int64_t b = 0; b < blocks; ++b) rig.Feed();
        long_rss = ResidentBytes();
        working = static_cast<double>(rig.engine.MeasurementBufferBytes());
    }
    state.counters["rss_100ms_MiB"] = short_rss / kMiB;
    state.counters["rss_65535ms_MiB"] = long_rss / kMiB;
    state.counters["growth_MiB"] = (long_rss - short_rss) / kMiB;
    state.counters["working_MiB"] = working / kMiB;
}
BENCHMARK(BM_MemoryGrowth)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zum::engine

BENCHMARK_MAIN();
