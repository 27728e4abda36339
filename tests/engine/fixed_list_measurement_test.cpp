// The fixed-list completion step against the real engine state: the 10 Hz bin matching of the
// three groups, the lists kept between centres, the three records after entries 2, 5 and 8,
// the 20 ms measurements from entry 2 on, and a second run. Peak results are set by the test
// (no worker pools), so every list level can be traced to the centre and bin it came from.
#include "engine/fixed_list_measurement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "engine/engine_state_fixture.h"

namespace zum::engine {
namespace {

using testing::EngineRig;

constexpr int32_t kBinCounts[3] = {3009, 1669, 1669};  // per group: configurations 0, 1, 1

// The tuning as the fixed list sees it: each entry's configuration (0 for group A, 1 after),
// reconfiguring only when it changes, as the receiver's tuning does.
class FakeReceiver final : public FixedListReceiver {
  public:
    explicit FakeReceiver(EngineState& engine) : engine_(engine) {}
    void TuneToSweepPoint() override {
        ++tunes;
        const int32_t config = engine_.SweepPos.load() < 3 ? 0 : 1;
        if (engine_.FftConfig() != config) engine_.Reconfigure(config);
    }
    int32_t AppliedAttenuation() const override { return applied_db; }
    int32_t RequestedAttenuation() const override { return requested_db; }

    int tunes = 0;
    int32_t applied_db = 0;
    int32_t requested_db = 0;

  private:
    EngineState& engine_;
};

struct Rig {
    Rig() {
        bench.engine.ApplyMeasurementSettings({6, 1, 100, 0});
        bench.engine.Reconfigure(0);
        fixed_list.StartFixedListRun();
    }

    // Peak results of the measurement at `pos`, distinct for every entry and bin; completes
    // it. Returns the levels the bins read.
    std::vector<float> Complete() {
        const int32_t pos = bench.engine.SweepPos.load();
        for (int32_t j = 0; j < kMaxBinCount; ++j)
            bench.engine.PeakLin[static_cast<size_t>(j)] = static_cast<float>(1 + j + 5000 * pos);
        const LevelConversion conversion =
            bench.engine.LevelConversionAt(kFixedListTable[static_cast<size_t>(pos)], true);
        std::vector<float> levels(static_cast<size_t>(conversion.bin_count));
        for (int32_t j = 0; j < conversion.bin_count; ++j)
            levels[static_cast<size_t>(j)] =
                EngineState::LevelOf(conversion, bench.engine.PeakLin.data(), j);
        fixed_list.CompleteFixedListMeasurement();
        return levels;
    }

    std::vector<uint8_t> TakeRing() {
        std::vector<uint8_t> bytes(ResultRing::kCapacityBytes);
        bytes.resize(bench.engine.Ring().TakeRingContents(bytes));
        return bytes;
    }

    EngineRig bench;
    FakeReceiver receiver{bench.engine};
    FixedListMeasurement fixed_list{bench.engine, receiver, bench.console};
};

TEST(FixedListMatching, FirstBinWithin10HzAndEveryListFrequencyFound) {
    // Against a plain scan in double precision (the bin and list frequencies are exact in
    // single precision, so both agree), for every centre; and every list frequency is found
    // by at least one centre of its group.
    for (int group = 0; group < 3; ++group) {
        const FixedListGroup& g = kFixedListGroups[static_cast<size_t>(group)];
        std::vector<bool> found(static_cast<size_t>(g.entries), false);
        for (int c = 0; c < 3; ++c) {
            const uint64_t centre = kFixedListTable[static_cast<size_t>(3 * group + c)];
            for (int32_t k = 0; k < g.entries; ++k) {
                const double list_hz = g.first_list_hz + double{g.list_step_hz} * k;
                int32_t expected = -1;
                for (int32_t j = 0; j < kBinCounts[group] && expected < 0; ++j) {
                    const double bin_hz = static_cast<double>(centre) + g.first_bin_offset_hz +
                                          double{g.bin_step_hz} * j;
                    if (std::fabs(bin_hz - list_hz) < 10.0) expected = j;
                }
                ASSERT_EQ(FirstBinWithin10Hz(g, centre, kBinCounts[group], k), expected)
                    << "centre " << centre << " entry " << k;
                if (expected >= 0) found[static_cast<size_t>(k)] = true;
            }
        }
        for (int32_t k = 0; k < g.entries; ++k)
            EXPECT_TRUE(found[static_cast<size_t>(k)]) << "group " << group << " entry " << k;
    }
    // Past the last bin nothing is found.
    EXPECT_EQ(FirstBinWithin10Hz(kFixedListGroups[0], 79500, 10, 590), -1);
}

TEST(FixedListMeasurement, NineEntriesGiveThreeRecordsOfTheirGroupsLists) {
    Rig rig;
    EngineState& engine = rig.bench.engine;
    engine.SweepPos.store(0);
    // What each list should hold: the level of the first bin within 10 Hz, from the last
    // centre of the group that has one.
    std::vector<std::vector<float>> expected(3);
    for (int group = 0; group < 3; ++group)
        expected[static_cast<size_t>(group)].assign(
            static_cast<size_t>(kFixedListGroups[static_cast<size_t>(group)].entries), 0.0f);

    for (int32_t pos = 0; pos < 9; ++pos) {
        SCOPED_TRACE(pos);
        ASSERT_EQ(engine.SweepPos.load(), pos);
        const int group = pos / 3;
        const FixedListGroup& g = kFixedListGroups[static_cast<size_t>(group)];
        const std::vector<float> levels = rig.Complete();
        auto& list = expected[static_cast<size_t>(group)];
        for (int32_t k = 0; k < g.entries; ++k) {
            const int32_t j = FirstBinWithin10Hz(g, kFixedListTable[static_cast<size_t>(pos)],
                                                 static_cast<int32_t>(levels.size()), k);
            if (j >= 0) list[static_cast<size_t>(k)] = levels[static_cast<size_t>(j)];
        }
        const std::span<const float> held = rig.fixed_list.List(group);
        ASSERT_EQ(std::vector<float>(held.begin(), held.end()), list);
        if (pos == 0) {
            // The first centre leaves a third of group A's frequencies unmatched, at 0.0.
            EXPECT_GT(std::count(list.begin(), list.end(), 0.0f), 100);
        }

        const std::vector<uint8_t> bytes = rig.TakeRing();
        if (pos % 3 != 2) {
            EXPECT_TRUE(bytes.empty());
        } else {
            ASSERT_EQ(bytes.size(), 8 + 4 * static_cast<size_t>(g.entries));
            EXPECT_EQ(LoadLeI32(bytes.data()), group);
            for (int32_t k = 0; k < g.entries; ++k) {
                const float level = LoadLeF32(bytes.data() + 4 + 4 * static_cast<size_t>(k));
                ASSERT_EQ(level, list[static_cast<size_t>(k)]) << "entry " << k;
                ASSERT_NE(level, 0.0f) << "entry " << k;  // all three centres found it
            }
            // ResultCounter restarts with each reconfiguration (entry 3 moves to
            // configuration 1): 1, 1, 2.
            EXPECT_EQ(LoadLe32(bytes.data() + bytes.size() - 4), group == 2 ? 2u : 1u);
        }
        EXPECT_EQ(engine.Settings().MeasTime, pos < 2 ? 100 : 20);
        EXPECT_EQ(engine.Status().Test(kSweepDone), pos == 8);
        EXPECT_EQ(engine.Assembly().FramesCollected(), 0);
        EXPECT_TRUE(engine.Assembly().AwaitSync());
    }
    EXPECT_EQ(rig.receiver.tunes, 8);
    EXPECT_EQ(engine.SweepPos.load(), 8);
    // Groups B and C measured 20 ms: 960 frames at 48 000 frames/s.
    EXPECT_EQ(engine.FramesPerMeasurement(), 960);
    EXPECT_EQ(engine.AutomaticAttenuationCnt.load(), 0u);
    const std::string text = rig.bench.console.Captured();
    EXPECT_NE(text.find("Processing\nFine Matrice: "), std::string::npos);
    EXPECT_EQ(text.find("AutomaticAttenuationCnt"), std::string::npos);

    // A second start (SweepPos 0, SweepDone cleared, tuning to entry 0) repeats the nine
    // entries, group A now at 20 ms as well: 480 frames at 24 000 frames/s.
    engine.Status().Clear(kSweepDone);
    engine.SweepPos.store(0);
    rig.receiver.TuneToSweepPoint();
    EXPECT_EQ(engine.FramesPerMeasurement(), 480);
    std::vector<int32_t> groups;
    for (int32_t pos = 0; pos < 9; ++pos) {
        rig.Complete();
        const std::vector<uint8_t> bytes = rig.TakeRing();
        if (!bytes.empty()) groups.push_back(LoadLeI32(bytes.data()));
    }
    EXPECT_EQ(groups, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(engine.Settings().MeasTime, 20);
    EXPECT_TRUE(engine.Status().Test(kSweepDone));
}

TEST(FixedListMeasurement, RaisedAttenuationCountsOncePerRecord) {
    Rig rig;
    rig.receiver.requested_db = 0;
    rig.receiver.applied_db = 10;
    rig.bench.engine.SweepPos.store(0);
    for (int pos = 0; pos < 3; ++pos) rig.Complete();
    EXPECT_EQ(rig.bench.engine.AutomaticAttenuationCnt.load(), 1u);
    EXPECT_NE(rig.bench.console.Captured().find("AutomaticAttenuationCnt: 1\n"), std::string::npos);
}

TEST(FixedListMeasurement, StartOfARunClearsTheLists) {
    Rig rig;
    rig.bench.engine.SweepPos.store(0);
    for (int pos = 0; pos < 4; ++pos) rig.Complete();
    rig.fixed_list.StartFixedListRun();
    for (int group = 0; group < 3; ++group)
        for (const float level : rig.fixed_list.List(group)) ASSERT_EQ(level, 0.0f);
}

}  // namespace
}  // namespace zum::engine
