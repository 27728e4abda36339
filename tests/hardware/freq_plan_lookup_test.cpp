// The frequency-plan row of a frequency, and the band and range indices.
#include "hardware/freq_plan_lookup.h"

#include <gtest/gtest.h>

namespace zum::hardware {
namespace {

// Rows are filled in the order given and just FreqIn is set. The final index doubles as the count,
// and the list must fit the table.
store::FreqPlanTable PlanOf(std::initializer_list<uint64_t> freqs_hz) {
    store::FreqPlanTable plan;
    size_t i = 0;
    for (const uint64_t freq_hz : freqs_hz) plan.rows[i++].FreqIn = freq_hz;
    plan.count = static_cast<int32_t>(i);
    return plan;
}

TEST(FindFreqRowTest, NearestRowWithTiesGoingUp) {
    const store::FreqPlanTable plan = PlanOf({30000000, 40000000, 50000000});
    struct Case {
        uint64_t freq_hz;
        int32_t row;
    };
    // Between the rows at 30 and 40 MHz the midpoint is 35 MHz: 34999999 Hz still gives row 0,
    // 35000000 Hz gives row 1. Below the first row the result is -1, while above the last row it
    // stays at that row.
    const Case cases[] = {
        {30000000, 0},                   // the first row's own frequency
        {29999999, -1},                  // below the table
        {0, -1},         {34999999, 0},  // nearer the lower row
        {35000000, 1},                   // halfway: the upper row
        {35000001, 1},   {40000000, 1}, {49000000, 2},
        {50000000, 2},   {60000000, 2},  // above the table: the last row
        {4000000000, 2},                 // far above, past 2^31
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        EXPECT_EQ(FindFreqRow(plan, c.freq_hz), c.row);
    }
}

TEST(FindFreqRowTest, EmptyAndFullPlans) {
    const store::FreqPlanTable empty;
    EXPECT_EQ(FindFreqRow(empty, 0), -1);
    EXPECT_EQ(FindFreqRow(empty, 100000000), -1);

    store::FreqPlanTable full;
    // Rows are 1 MHz apart, so row 99 is at 129 MHz. 500 MHz therefore ends at row 99, and 128.4
    // MHz is nearest to row 98 at 128 MHz.
    for (int i = 0; i < store::kFreqPlanSlots; ++i)
        full.rows[i].FreqIn = 30000000 + static_cast<uint64_t>(i) * 1000000;
    full.count = store::kFreqPlanSlots;
    EXPECT_EQ(FindFreqRow(full, 500000000), 99);
    EXPECT_EQ(FindFreqRow(full, 128400000), 98);
}

TEST(BandIndexTest, BandsOf5MHzFrom150kHz) {
    struct Case {
        uint64_t freq_hz;
        int32_t band;
        int32_t range;
    };
    // From 150 kHz up the band is the whole number of 5 MHz steps plus one, capped at 60: 290 MHz
    // gives 58 + 1 = 59. Range 1 covers bands 1 to 6, range 2 bands 7 to 60.
    const Case cases[] = {
        {9000, 0, 0},       {149999, 0, 0},     {150000, 1, 1},      {4999999, 1, 1},
        {5000000, 2, 1},    {29999999, 6, 1},   {30000000, 7, 2},    {290000000, 59, 2},
        {294999999, 59, 2}, {295000000, 60, 2}, {1000000000, 60, 2}, {~uint64_t{0}, 60, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        EXPECT_EQ(BandIndex(c.freq_hz), c.band);
        EXPECT_EQ(RangeIndex(BandIndex(c.freq_hz)), c.range);
    }
    // Both values lie just outside the valid bands 0 to 60.
    EXPECT_EQ(RangeIndex(-1), -1);
    EXPECT_EQ(RangeIndex(61), -1);
}

}  // namespace
}  // namespace zum::hardware
