// The calibration step on the real engine state, record control, preselector, tracking
// generator and tuning, over a recording digitiser: the bin frequencies of a slice, the
// progress records and the generator steps bin by bin, the store of a finished slice and the
// flags that end it, verify-only runs, a run without the peak detector, and what FIFO-full and
// over-range do to the bin being measured.
#include "engine/calibration_measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "engine/calibration_plausibility.h"
#include "engine_state_fixture.h"
#include "hardware/front_end_link.h"
#include "hardware/front_end_tuning.h"
#include "hardware/nco_sampling.h"
#include "hardware/receiver_tuning.h"
#include "hardware/tracking_generator.h"
#include "sim/sim_front_end.h"

namespace zum::engine::testing {
namespace {

using hardware::CalibrationBinFreq;
using hardware::CalibrationSliceGeometry;

TEST(CalibrationBinFreq, TruncatesTheOffsetTowardZeroInSinglePrecision) {
    constexpr uint64_t kF = 50000000;
    const CalibrationSliceGeometry c0{1504, 46.875f}, c1{834, 3000.0f}, c2{105, 24000.0f};
    const struct {
        CalibrationSliceGeometry geometry;
        int32_t bin;
        int64_t offset_hz;  // bin frequency - F
    } cases[] = {
        {c0, 0, -70500},   {c0, 1, -70453},  // F - 70453.125 is not floored
        {c0, 1504, 0},     {c0, 1505, 46},   // -46.875 truncated toward zero, not rounded
        {c0, 3008, 70500}, {c1, 0, -2502000}, {c1, 1668, 2502000},
        {c2, 0, -2520000}, {c2, 106, 24000},  {{}, 7, 0},  // no configuration: F itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int64_t>(CalibrationBinFreq(kF, c.geometry, c.bin)) -
                      static_cast<int64_t>(kF),
                  c.offset_hz)
            << c.bin;
    }
}

class RecordingPoints final : public CalPointStore {
  public:
    struct Point {
        int32_t band;
        uint64_t freq_hz;
        float level_db;
    };
    void SliceAccepted(int32_t, uint64_t) override { ++accepted; }
    void PreselDACCalPoint(int32_t band, uint64_t freq_hz, float level_db) override {
        points.push_back({band, freq_hz, level_db});
    }
    void SliceRefused(int32_t band, const std::string& reason) override {
        refused.emplace_back(band, reason);
    }
    std::vector<Point> points;
    int accepted = 0;
    std::vector<std::pair<int32_t, std::string>> refused;
};

class RecordingGenerator final : public hardware::OutsideGeneratorLink {
  public:
    void GenSetFrequencyLevel(uint64_t freq_hz) override { set_hz.push_back(freq_hz); }
    void GenSetOutput(uint64_t, uint64_t) override {}
    std::vector<uint64_t> set_hz;
};

class FakeSweep final : public hardware::SweepSettings {
  public:
    explicit FakeSweep(const EngineState& engine) : engine_(engine) {}
    std::span<const uint64_t> SweepFreqTable() const override { return table; }
    int32_t SweepPos() const override { return engine_.SweepPos.load(); }
    std::vector<uint64_t> table;

  private:
    const EngineState& engine_;
};

// One progress record as the client parses it.
struct Progress {
    int32_t sweep_pos = 0;
    std::vector<float> levels;
    uint32_t counter = 0;
};

class CalibrationStepTest : public ::testing::Test {
  protected:
    static constexpr int32_t kBins = 211;  // configuration 2: few bins, quick slices

    // A calibration in configuration 2 with `mask`, ready at bin 0 of entry 0.
    void Begin(std::vector<uint64_t> table, uint16_t mask = kPeakBit, uint8_t verify_only = 0) {
        sweep.table = std::move(table);
        rig.SetMask(mask);
        rig.engine.SweepPos.store(0);
        calibration.CalGenLevel = 60.0f;
        calibration.CalVerifyOnly = verify_only;
        tracking.Settings().GeneratorOn = 1;  // as the calibration table sets it
        rig.Measure(5, 2, 1);
        ASSERT_TRUE(calibration.TuneForCalibrationPoint());
        generator.set_hz.clear();
        rig.console.ClearCaptured();
    }

    // The level the peak detector reads at bin i in these tests, dB.
    static float LevelAt(int32_t i) { return 50.0f + 0.01f * static_cast<float>(i); }

    // Completes the measurement of the current bin with the peak level of LevelAt.
    void CompleteBin() {
        const int32_t i = calibration.CalPointIndex;
        rig.engine.PeakLin[static_cast<size_t>(i)] =
            static_cast<float>(std::pow(10.0, static_cast<double>(LevelAt(i)) / 20.0));
        calibration.CompleteCalMeasurement();
    }

    std::vector<Progress> TakeProgress(int blocks) {
        std::vector<uint8_t> bytes(1 << 20);
        bytes.resize(rig.engine.Ring().TakeRingContents(bytes));
        const size_t size = 8 + 4 * static_cast<size_t>(blocks) * kBins;
        EXPECT_EQ(bytes.size() % size, 0u);
        std::vector<Progress> records;
        for (size_t at = 0; at + size <= bytes.size(); at += size) {
            Progress p;
            p.sweep_pos = LoadLeI32(bytes.data() + at);
            for (size_t i = 0; i < static_cast<size_t>(blocks) * kBins; ++i)
                p.levels.push_back(LoadLeF32(bytes.data() + at + 4 + 4 * i));
            p.counter = LoadLe32(bytes.data() + at + size - 4);
            records.push_back(std::move(p));
        }
        return records;
    }

    EngineRig rig;
    store::TrackingCalTable tracking_cal;
    store::SamplingFreqRanges sampling_ranges;
    RecordingGenerator generator;
    RecordingPoints points;
    FakeSweep sweep{rig.engine};
    sim::SimFrontEnd sim_front_end;
    hardware::FrontEndLink link{sim_front_end, rig.sleeper, rig.params};
    hardware::FrontEndTuning front_end{link,          rig.record, rig.preselector,
                                       rig.freq_plan, rig.params, rig.engine.Status(),
                                       rig.sleeper,   rig.console};
    hardware::TrackingGenerator tracking{rig.record, generator, tracking_cal, rig.console};
    hardware::NcoSampling nco{rig.record, rig.engine, sampling_ranges, rig.sleeper};
    hardware::ReceiverTuning tuning{rig.record,    front_end, rig.preselector, nco,
                                    tracking,      generator, rig.driver,      rig.engine,
                                    rig.freq_plan, sweep,     rig.console};
    CalibrationMeasurement calibration{
        CalibrationParts{rig.engine, tuning, rig.record, rig.preselector, tracking, generator,
                         sweep, points},
        rig.console};
};

// Every bin is measured once, in order, with the generator moved to the next bin after each
// measurement and never beyond the last; each measurement leaves a progress record in which
// the bins still to come read -180; the last bin stores the slice at once. A slice that is
// not the last sets SliceDone and says "SET NEXT"; the last entry's slice sets SweepDone only.
TEST_F(CalibrationStepTest, SliceIsMeasuredBinByBinAndStoredOnce) {
    constexpr uint64_t kF = 100000000;
    for (const size_t entries : {size_t{2}, size_t{1}}) {
        SCOPED_TRACE(entries);
        rig.engine.Status().Clear(kSliceDone | kSweepDone);
        points.points.clear();
        Begin(std::vector<uint64_t>(entries, kF));
        std::vector<Progress> records;
        for (int32_t bin = 0; bin < kBins; ++bin) {
            CompleteBin();
            for (auto& r : TakeProgress(1)) records.push_back(std::move(r));
        }

        ASSERT_EQ(records.size(), static_cast<size_t>(kBins));
        for (int32_t k = 0; k < kBins; ++k) {
            const Progress& r = records[static_cast<size_t>(k)];
            EXPECT_EQ(r.sweep_pos, 0);
            EXPECT_EQ(r.counter, static_cast<uint32_t>(k + 1));
            EXPECT_NEAR(r.levels[static_cast<size_t>(k)], LevelAt(k), 1e-3);
            if (k + 1 < kBins) {
                EXPECT_EQ(r.levels[static_cast<size_t>(k + 1)], kCalNotMeasuredDb);
            }
        }
        // Above 30 MHz the outside generator steps through bins 1 .. 210.
        ASSERT_EQ(generator.set_hz.size(), static_cast<size_t>(kBins - 1));
        EXPECT_EQ(generator.set_hz.front(), kF - 2496000);
        EXPECT_EQ(generator.set_hz.back(), kF + 2520000);
        EXPECT_EQ(tracking.Settings().GeneratorFreq, kF + 2520000);

        ASSERT_EQ(points.points.size(), static_cast<size_t>(kBins));
        for (int32_t i = 0; i < kBins; ++i) {
            const auto& p = points.points[static_cast<size_t>(i)];
            EXPECT_EQ(p.band, 21);
            EXPECT_EQ(p.freq_hz, CalibrationBinFreq(kF, {105, 24000.0f}, i));
            EXPECT_NEAR(p.level_db, 60.0f - LevelAt(i), 1e-3);
        }
        const bool more = entries > 1;
        EXPECT_EQ(rig.engine.Status().Test(kSliceDone), more);
        EXPECT_EQ(rig.engine.Status().Test(kSweepDone), !more);
        EXPECT_EQ(
            rig.console.Captured().find("----------------------- SET NEXT\n") != std::string::npos,
            more);
    }
}

// A slice is received on the path of its centre: centred on 30 MHz it is on the conversion
// path, where the DDS cannot reach the receiver, so the outside generator serves every bin,
// the first (27.48 MHz) and the others below 30 MHz included, as it does well above 30 MHz.
TEST_F(CalibrationStepTest, SliceFrom30MHzUpIsServedByTheOutsideGeneratorAtEveryBin) {
    for (const uint64_t centre_hz : {uint64_t{30000000}, uint64_t{100000000}}) {
        SCOPED_TRACE(centre_hz);
        rig.engine.Status().Clear(kSliceDone | kSweepDone);
        points = RecordingPoints{};
        Begin({centre_hz});
        // Begin forgets the tuning's generator settings: the slice begins again.
        ASSERT_TRUE(calibration.TuneForCalibrationPoint());
        for (int32_t bin = 0; bin < kBins; ++bin) CompleteBin();
        // Bin 0 twice (the slice's beginning, then the tuning's tracking packet), then one
        // step per further bin.
        ASSERT_EQ(generator.set_hz.size(), static_cast<size_t>(kBins) + 1);
        EXPECT_EQ(generator.set_hz[0], centre_hz - 2520000);
        for (int32_t bin = 0; bin < kBins; ++bin) {
            EXPECT_EQ(generator.set_hz[static_cast<size_t>(bin) + 1],
                      CalibrationBinFreq(centre_hz, {105, 24000.0f}, bin));
        }
        EXPECT_EQ(points.points.size(), static_cast<size_t>(kBins));
    }
}

// The refusal threshold: a bin may read up to 20 dB below the level to expect, the known
// level less the attenuation (the preamplifier's -10 reads higher, a level that is none of
// the attenuator's reads as 0 dB); one further down, or a level that is not a number, refuses
// the slice.
TEST(CalibrationPlausibility, RefusesABinMoreThan20dBBelowTheExpectedLevel) {
    const struct {
        int32_t attenuation_db;
        float level_db;
        bool refused;
    } cases[] = {{0, 60.0f, false},  {0, 85.0f, false},  {0, 40.0f, false},
                 {0, 39.9f, true},   {0, -180.0f, true}, {0, std::nanf(""), true},
                 {30, 10.0f, false}, {30, 9.9f, true},   {-10, 50.0f, false},
                 {-10, 49.9f, true}, {15, 39.9f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.attenuation_db << " dB, " << c.level_db);
        const float levels[] = {60.0f - static_cast<float>(c.attenuation_db), c.level_db};
        EXPECT_EQ(
            ImplausibleCalibrationSlice(levels, 60.0f, c.attenuation_db, 100000000, {1, 24000.0f})
                .has_value(),
            c.refused);
    }
}

// A verify-only run reads with the stored corrections applied and stores nothing.
TEST_F(CalibrationStepTest, VerifyOnlyAppliesTheCorrectionsAndStoresNothing) {
    rig.cal_tables[store::CalTableId::k0dB].Row(21)[7] = 1.5f;
    Begin({100000000}, kPeakBit, 1);
    for (int32_t bin = 0; bin < kBins; ++bin) CompleteBin();
    const auto records = TakeProgress(1);
    ASSERT_EQ(records.size(), static_cast<size_t>(kBins));
    EXPECT_NEAR(records.back().levels[7], LevelAt(7) + 1.5f, 1e-3);
    EXPECT_NEAR(records.back().levels[8], LevelAt(8), 1e-3);
    EXPECT_TRUE(points.points.empty());
    EXPECT_TRUE(rig.engine.Status().Test(kSweepDone));
}

// A slice with a bin that did not see the known signal is refused whole: one line names the
// band and the bin, nothing is stored, the refusal is handed to the store, and the slice ends
// as any other. Without the peak detector nothing is measured (the records carry no levels),
// which is refused the same way instead of storing CalGenLevel + 180.
TEST_F(CalibrationStepTest, SliceWithoutTheKnownSignalIsRefusedAndNothingStored) {
    const struct {
        const char* label;
        uint16_t mask;
        int32_t silent_bin;  // reads the noise floor; -1: none
        const char* line;
    } cases[] = {
        {"one bin at the noise floor", kPeakBit, 100,
         "Calibration of band 21 refused, nothing stored: bin 100 at 99880000 Hz read 2.0 dBuV, "
         "58.0 dB below the 60.0 dBuV expected\n"},
        {"no peak detector", kAverageBit, -1,
         "Calibration of band 21 refused, nothing stored: bin 0 at 97480000 Hz read -180.0 dBuV, "
         "240.0 dB below the 60.0 dBuV expected\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        rig.engine.Status().Clear(kSliceDone | kSweepDone);
        points = RecordingPoints{};
        Begin({100000000}, c.mask);
        for (int32_t bin = 0; bin < kBins; ++bin) {
            if (bin == c.silent_bin) {
                rig.engine.PeakLin[static_cast<size_t>(bin)] = std::pow(10.0f, 2.0f / 20.0f);
                calibration.CompleteCalMeasurement();
            } else {
                CompleteBin();
            }
        }
        EXPECT_TRUE(points.points.empty());
        EXPECT_EQ(points.accepted, 0);
        ASSERT_EQ(points.refused.size(), 1u);
        EXPECT_EQ(points.refused[0].first, 21);
        EXPECT_NE(rig.console.Captured().find(c.line), std::string::npos) << rig.console.Captured();
        EXPECT_TRUE(rig.engine.Status().Test(kSweepDone));
    }
}

// Through the block callback: a FIFO-full discards the bin's measurement and measures the
// same bin again; over-range is not acted on in this mode (no attenuation step), the bin is
// taken as measured.
TEST_F(CalibrationStepTest, FifoFullRepeatsTheBinOverRangeDoesNot) {
    const struct {
        uint32_t status_word;
        bool advances;
    } cases[] = {{kStatusFifoFull, false},
                 {kStatusFifoFull | kStatusOverRange, false},
                 {kStatusOverRange, true},
                 {0, true}};
    rig.callback.SetCompletion(&calibration);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status_word);
        rig.engine.Status().Clear(kSliceDone | kSweepDone);
        Begin({100000000});
        rig.preselector.SetRequestedAttenuation(0);
        rig.preselector.SetAppliedAttenuation(0);
        rig.driver.status_answers.push_back({true, 4, c.status_word});
        // Blocks with a marker each until the status word has been read and acted on: the
        // arming, the settling and one frame.
        for (int block = 0; block < 40 && !rig.driver.status_answers.empty(); ++block)
            rig.Feed(Block::Noise(static_cast<uint32_t>(block)).MarkAt(0));
        ASSERT_TRUE(rig.driver.status_answers.empty());
        EXPECT_EQ(calibration.CalPointIndex, c.advances ? 1 : 0);
        EXPECT_EQ(TakeProgress(1).size(), c.advances ? 1u : 0u);
        EXPECT_EQ(rig.preselector.AppliedAttenuation(), 0);
        // The repeated measurement completes the same bin.
        if (!c.advances) {
            for (int block = 0; block < 40 && calibration.CalPointIndex == 0; ++block)
                rig.Feed(Block::Noise(static_cast<uint32_t>(block)).MarkAt(0));
            EXPECT_EQ(calibration.CalPointIndex, 1);
            const auto records = TakeProgress(1);
            ASSERT_EQ(records.size(), 1u);
            EXPECT_NE(records[0].levels[0], kCalNotMeasuredDb);
            EXPECT_EQ(records[0].levels[1], kCalNotMeasuredDb);
        }
    }
}

}  // namespace
}  // namespace zum::engine::testing
