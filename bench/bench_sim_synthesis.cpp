// Speed of the simulated digitiser's baseband synthesis, on one core.
//
// Real-time pacing at the high rate needs 6.144 million complex samples per second from the
// block thread; every benchmark reports samples/s and x_realtime, the multiple of that rate.
// The kernels are run alone (noise, impulse trains, tones) and together as the block thread
// runs them (receiver model, plan and synthesis of the built-in scene), and the whole
// digitiser is run unpaced into a sink that does nothing.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hardware/acquisition_driver.h"
#include "sim/baseband_synthesiser.h"
#include "sim/receiver_path.h"
#include "sim/sim_digitiser.h"

namespace zum::sim {
namespace {

constexpr size_t kBlock = hardware::kSamplesPerBlock;
constexpr double kHighRate = 6.144e6;

void ReportRate(benchmark::State& state, uint64_t samples) {
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["samples/s"] =
        benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(samples) / kHighRate, benchmark::Counter::kIsRate);
}

void RunPlan(benchmark::State& state, const BasebandPlan& plan) {
    BasebandSynthesiser synthesiser(kBlock);
    std::vector<float> iq(2 * kBlock);
    uint64_t samples = 0;
    double t_s = 0.0;
    for (auto _ : state) {
        synthesiser.Synthesise(plan, t_s, samples, iq);
        benchmark::DoNotOptimize(iq.data());
        benchmark::ClobberMemory();
        samples += kBlock;
        t_s += kBlock / kHighRate;
    }
    ReportRate(state, samples);
}

void BM_Noise(benchmark::State& state) {
    BasebandPlan plan;
    plan.noise_rms = 1e-5;
    RunPlan(state, plan);
}
BENCHMARK(BM_Noise);

// Impulse trains at the repetition frequency given.
void BM_ImpulseTrain(benchmark::State& state) {
    BasebandPlan plan;
    plan.impulse_trains.push_back(
        {.prf_hz = static_cast<double>(state.range(0)), .amplitude = 1.0, .rotation_hz = 1.234e6});
    RunPlan(state, plan);
}
BENCHMARK(BM_ImpulseTrain)->Arg(100)->Arg(10000)->Arg(1000000);

// Noise and impulses together: a scene of broadband interference.
void BM_NoiseAndImpulses(benchmark::State& state) {
    BasebandPlan plan;
    plan.noise_rms = 1e-5;
    plan.impulse_trains.push_back({.prf_hz = 100.0, .amplitude = 1.0, .rotation_hz = 1.0e6});
    plan.impulse_trains.push_back({.prf_hz = 100.0e3, .amplitude = 0.1, .rotation_hz = 1.0e6});
    RunPlan(state, plan);
}
BENCHMARK(BM_NoiseAndImpulses);

// Tones in the output band (each scene sine is one or two of these).
void BM_Tones(benchmark::State& state) {
    BasebandPlan plan;
    for (int i = 0; i < state.range(0); ++i)
        plan.tones.push_back(
            {.freq_hz = -2.9e6 + 0.17e6 * i, .amplitude = 0.01, .phase_rad = 0.1 * i});
    RunPlan(state, plan);
}
BENCHMARK(BM_Tones)->Arg(1)->Arg(8)->Arg(32);

// What the block thread does per block: the receiver model, the plan and the synthesis, for
// the built-in scene plus a pulse train and antenna noise, tuned to 10 MHz.
void BM_BlockOfTheBuiltInScene(benchmark::State& state) {
    SceneDescription scene = BuiltInScene();
    scene.noise_density_dbuv_per_hz = -40.0;
    scene.pulses.push_back({.prf_hz = 100.0, .impulse_area_uvs = 0.316});
    DigitiserRegisters registers;
    registers.hf_filter_bits = 0x08;
    registers.filter_control = 0x3C;
    registers.nco_word = 349525333;  // 10 MHz at 122.88 MHz
    const OutsideGeneratorState generator;
    BasebandSynthesiser synthesiser(kBlock);
    BasebandPlan plan;
    AdcDrive drive;
    std::vector<float> iq(2 * kBlock);
    uint64_t samples = 0;
    double t_s = 0.0;
    for (auto _ : state) {
        const ReceiverPath path(registers, nullptr, scene.ripple_db, scene.ripple_period_hz);
        BuildBasebandPlan(path, registers, scene, generator, kHighRate, 192.0e3, plan, drive);
        synthesiser.Synthesise(plan, t_s, samples, iq);
        benchmark::DoNotOptimize(iq.data());
        benchmark::ClobberMemory();
        samples += kBlock;
        t_s += kBlock / kHighRate;
    }
    ReportRate(state, samples);
}
BENCHMARK(BM_BlockOfTheBuiltInScene);

class NullSink final : public hardware::SampleBlockSink {
  public:
    void OnSampleBlock(int, int, int, const float*, const uint8_t*) override {
        blocks.fetch_add(1, std::memory_order_relaxed);
    }
    std::atomic<uint64_t> blocks{0};
};

// The whole digitiser, unpaced: blocks delivered per second by its own thread.
void BM_DigitiserUnpaced(benchmark::State& state) {
    Scene scene;
    SimDigitiser digitiser(SimDigitiserIdentity{}, {.paced = false}, &scene, nullptr);
    NullSink sink;
    digitiser.SetCallbackTesk(&sink);
    digitiser.OpenHW();
    uint8_t filter[10] = {0x01, 0x00, 0x04, 0x00, 0x80, 0x04, 0x00, 0x00, 0x08, 0x3C};
    int32_t length = sizeof filter;
    digitiser.Cmd_ExtIO(hardware::kExtIoPacket, filter, &length);
    digitiser.StartHW(0);
    uint64_t seen = sink.blocks.load();
    uint64_t blocks = 0;
    for (auto _ : state) {
        uint64_t now = seen;
        while ((now = sink.blocks.load(std::memory_order_relaxed)) == seen)
            std::this_thread::yield();
        blocks += now - seen;
        seen = now;
    }
    digitiser.StopHW();
    ReportRate(state, blocks * kBlock);
}
BENCHMARK(BM_DigitiserUnpaced)->UseRealTime();

}  // namespace
}  // namespace zum::sim

BENCHMARK_MAIN();
