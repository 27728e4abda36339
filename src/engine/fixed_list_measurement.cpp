#include "engine/fixed_list_measurement.h"

#include <algorithm>
#include <chrono>

#include "engine/timed_reduction.h"

namespace zum::engine {
namespace {

constexpr int32_t kLastEntry = static_cast<int32_t>(kFixedListTable.size()) - 1;
constexpr float kMatchHz = 10.0f;

// Bin frequency j minus the list frequency, in single precision, in the order the terms are
// written: (F - offset) + step * j, then the difference.
float BinMinusListHz(const FixedListGroup& group, float centre_hz, int32_t j, float list_hz) {
    const float bin_hz =
        (centre_hz + group.first_bin_offset_hz) + group.bin_step_hz * static_cast<float>(j);
    return bin_hz - list_hz;
}

}  // namespace

int32_t FirstBinWithin10Hz(const FixedListGroup& group, uint64_t centre_hz, int32_t bin_count,
                           int32_t k) {
    const auto centre = static_cast<float>(centre_hz);
    const float list_hz = group.first_list_hz + group.list_step_hz * static_cast<float>(k);
    // The difference never falls as j grows (each rounding is monotonic), so the first bin
    // above list - 10 Hz is found by bisection; it is the first bin within 10 Hz when it also
    // lies below list + 10 Hz, and no later bin can then be. The same as trying every j from
    // 0 up, without 3009 tries per list entry inside the acquisition callback.
    int32_t low = 0;
    int32_t high = bin_count;
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (BinMinusListHz(group, centre, mid, list_hz) > -kMatchHz) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    if (low >= bin_count || !(BinMinusListHz(group, centre, low, list_hz) < kMatchHz)) return -1;
    return low;
}

void FixedListMeasurement::StartFixedListRun() {
    FixedListA.fill(0.0f);
    FixedListB.fill(0.0f);
    FixedListC.fill(0.0f);
}

std::span<const float> FixedListMeasurement::List(int group) const {
    switch (group) {
        case 0:
            return FixedListA;
        case 1:
            return FixedListB;
        case 2:
            return FixedListC;
        default:
            return {};
    }
}

void FixedListMeasurement::MatchList(int group, uint64_t centre_hz, int32_t bin_count) {
    const FixedListGroup& g = kFixedListGroups[static_cast<size_t>(group)];
    float* list = group == 0   ? FixedListA.data()
                  : group == 1 ? FixedListB.data()
                               : FixedListC.data();
    for (int32_t k = 0; k < g.entries; ++k) {
        const int32_t j = FirstBinWithin10Hz(g, centre_hz, bin_count, k);
        // A list frequency without a bin here keeps what an earlier measurement gave it.
        if (j >= 0) list[k] = pk_[static_cast<size_t>(j)];
    }
}

void FixedListMeasurement::AppendRecord(int group) {
    const std::span<const float> list = List(group);
    auto record = engine_.Ring().BeginRecord();
    record.AppendI32(group);
    for (const float level : list) record.AppendF32(level);
    engine_.ResultCounter += 1;
    record.AppendU32(engine_.ResultCounter);
    if (receiver_.AppliedAttenuation() != receiver_.RequestedAttenuation()) {
        const uint32_t count = engine_.AutomaticAttenuationCnt.fetch_add(1) + 1;
        console_.Printf("AutomaticAttenuationCnt: %u\n", count);
    }
}

void FixedListMeasurement::CompleteFixedListMeasurement() {
    const int32_t pos = engine_.SweepPos.load();
    // The run's table has nine entries; a position outside it (never set by the commands)
    // has nothing to measure and ends the run.
    if (pos < 0 || pos > kLastEntry) {
        engine_.Status().Set(kSweepDone);
        engine_.Assembly().Completed();
        return;
    }
    const uint64_t centre_hz = kFixedListTable[static_cast<size_t>(pos)];
    const int group = pos / 3;

    const auto start = FinishDetectorsWithTimingLines(engine_, console_);

    // The peak levels of this centre's bins.
    const LevelConversion conversion = engine_.LevelConversionAt(centre_hz, true);
    const int32_t bins = std::clamp(conversion.bin_count, 0, kMaxBinCount);
    for (int32_t i = 0; i < bins; ++i)
        pk_[static_cast<size_t>(i)] = EngineState::LevelOf(conversion, engine_.PeakLin.data(), i);

    MatchList(group, centre_hz, bins);

    // The last centre of each group sends the group's list; after the first group the
    // measurement time drops to 20 ms.
    if (pos % 3 == 2) {
        AppendRecord(group);
        if (pos == 2) {
            MeasurementSettings settings = engine_.Settings();
            settings.MeasTime = 20;
            engine_.ApplyMeasurementSettings(settings);
        }
    }

    console_.Printf("Fine Processing: %f ms\n", ElapsedMs(start));

    // On to the next centre, or the run is done.
    if (pos < kLastEntry) {
        engine_.SweepPos.store(pos + 1);
        receiver_.TuneToSweepPoint();
    } else {
        engine_.Status().Set(kSweepDone);
    }
    engine_.Assembly().Completed();
}

}  // namespace zum::engine
