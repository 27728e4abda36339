// The engine under its two threads: the simulated digitiser's block thread (unpaced) drives
// the callback, which measures, runs the detectors and appends records, while the test's
// thread acts as the command handlers: reconfigures under EngineMutex, injects FIFO-full,
// reads the status and takes the ring, stops and starts. Built with ThreadSanitizer this is
// the race check of the engine's locking; in every build it checks that records come whole.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/byte_order.h"
#include "engine/block_callback.h"
#include "engine/engine_state.h"
#include "engine/hardware_status.h"
#include "engine/measurement_completion.h"
#include "engine_state_fixture.h"
#include "hardware/preselector.h"
#include "hardware/record_control.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "sim/sim_digitiser.h"

namespace zum::engine {
namespace {

constexpr auto kGenerous = std::chrono::seconds(120);
constexpr size_t kRecordBytes = 12;  // SweepPos, the peak at the centre bin, ResultCounter

// A one-entry continuous sweep: finish the detectors, append a record, retune (a commit, which
// restarts the measurement at the next sync marker).
class SweepLikeCompletion final : public MeasurementCompletion {
  public:
    SweepLikeCompletion(EngineState& engine, hardware::RecordControl& record)
        : engine_(engine), record_(record) {}

    void CompleteSweepMeasurement() override {
        engine_.FlushDetectors();
        engine_.FinishDetectors();
        {
            auto out = engine_.Ring().BeginRecord();
            out.AppendI32(engine_.SweepPos.load());
            out.AppendF32(
                engine_.PeakLin[static_cast<size_t>(engine_.ActiveTables()->config.half_span())]);
            out.AppendU32(++engine_.ResultCounter);
        }
        record_.CommitChanges();
        {
            const std::lock_guard<std::mutex> count_lock(count_mutex_);
            ++count_;
        }
        count_changed_.notify_all();
    }

    // Waits until at least `count` measurements have completed; false on the time-out.
    bool WaitForCount(int count) {
        std::unique_lock<std::mutex> count_lock(count_mutex_);
        return count_changed_.wait_for(count_lock, kGenerous, [&] { return count_ >= count; });
    }
    int Count() {
        const std::lock_guard<std::mutex> count_lock(count_mutex_);
        return count_;
    }

  private:
    EngineState& engine_;
    hardware::RecordControl& record_;
    std::mutex count_mutex_;  // guards count_
    std::condition_variable count_changed_;
    int count_ = 0;
};

TEST(EngineThreads, MeasuresOnTheBlockThreadWhileCommandsChangeTheEngine) {
    platform::Console console(platform::Console::Mode::kCapture);
    platform::InstantSleeper sleeper;
    store::GeneralParams params;
    params.LevelOffset = 110.0f;
    store::FreqPlanTable freq_plan;
    store::FilterDacTable filter_dacs;
    store::CalTableSet cal_tables;
    sim::SimDigitiserOptions options;
    options.paced = false;
    sim::SimDigitiser digitiser(sim::SimDigitiserIdentity{}, options, nullptr, nullptr);
    ASSERT_TRUE(digitiser.OpenHW());
    testing::NullAuxSink aux;

    EngineState engine(console, sleeper, {&params, &freq_plan, &cal_tables});
    hardware::RecordControl record(digitiser, aux, engine, sleeper, console);
    hardware::Preselector preselector(record, digitiser, engine, params, filter_dacs);
    HardwareStatusCheck status_check(engine, digitiser, record, preselector, console);
    AnnotatedMutex EngineMutex;
    BlockCallback callback(engine, EngineMutex, digitiser, record, status_check);
    SweepLikeCompletion completion(engine, record);
    callback.SetCompletion(&completion);
    engine.SetSampleRates(testing::kLowRate, testing::kHighRate);
    engine.InitEngineState();
    ASSERT_TRUE(engine.CreateWorkerPools());
    digitiser.SetCallbackTesk(&callback);

    // What a start command does.
    const auto start = [&] {
        {
            const std::lock_guard<std::mutex> engine_lock(EngineMutex);
            engine.Assembly().StartupSkip();
            engine.SetAcquisitionStopped(false);
        }
        ASSERT_EQ(digitiser.StartHW(0), hardware::kSamplesPerBlock);
    };
    std::vector<uint8_t> taken;
    const auto take_results = [&] {
        std::vector<uint8_t> out(ResultRing::kCapacityBytes);
        out.resize(engine.Ring().TakeRingContents(out));
        EXPECT_EQ(out.size() % kRecordBytes, 0u) << "a record was taken in part";
        taken.insert(taken.end(), out.begin(), out.end());
        (void)engine.Status().LoadAndClear(kMaxAttenuation);
        (void)engine.AutomaticAttenuationCnt.load();
        (void)engine.SweepPos.load();
    };

    {
        const std::lock_guard<std::mutex> engine_lock(EngineMutex);
        engine.ApplyMeasurementSettings({4, kAllDetectors, 1, 0});
        engine.Reconfigure(2);
        ASSERT_TRUE(engine.MeasurementReady());
    }
    start();

    int target = 0;
    for (int round = 0; round < 6; ++round) {
        target += 3;
        ASSERT_TRUE(completion.WaitForCount(target)) << "round " << round;
        take_results();
        // A sweep-table-like change under EngineMutex: another configuration and a commit.
        {
            const std::lock_guard<std::mutex> engine_lock(EngineMutex);
            engine.Reconfigure(round % 2 == 0 ? 1 : 2);
            ASSERT_TRUE(engine.MeasurementReady());
            record.CommitChanges();
        }
        if (round == 2) digitiser.InjectStatus(sim::kStatusFifoFull);
        if (round == 3) {
            // A stop (the client read its results first), then a start: the skip of five
            // blocks runs again. A block that waited for the lock meanwhile adds nothing.
            {
                const std::lock_guard<std::mutex> engine_lock(EngineMutex);
                take_results();
                engine.SetAcquisitionStopped(true);
                engine.Ring().Empty();
            }
            digitiser.StopHW();
            EXPECT_EQ(engine.Ring().UnreadBytes(), 0u);
            target = completion.Count();
            start();
        }
    }
    {
        const std::lock_guard<std::mutex> engine_lock(EngineMutex);
        engine.SetAcquisitionStopped(true);
    }
    digitiser.StopHW();
    take_results();
    digitiser.SetCallbackTesk(nullptr);
    engine.DestroyWorkerPools();

    EXPECT_GE(taken.size(), kRecordBytes);
    EXPECT_GE(console.Count("FIFO FULL DETECTED!!!!!!!!!!!!!!!!!!!\n"), 1u);
    // Every record's counter follows the one before it, or starts again at 1 after a
    // reconfiguration.
    uint32_t previous = 0;
    for (size_t at = 0; at + kRecordBytes <= taken.size(); at += kRecordBytes) {
        const uint32_t counter = LoadLe32(taken.data() + at + 8);
        EXPECT_TRUE(counter == previous + 1 || counter == 1) << previous << " then " << counter;
        previous = counter;
    }
}

}  // namespace
}  // namespace zum::engine
