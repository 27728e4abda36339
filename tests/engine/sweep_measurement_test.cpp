// The quasi-peak correction index of the sweep records: ten times the peak-minus-quasi-peak
// difference, halves away from zero, clamped to the table.
#include "engine/sweep_measurement.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zum::engine {
namespace {

TEST(QpCorrIndex, RoundsHalvesAwayFromZeroAndClampsToTheTable) {
    const struct {
        float diff_db;
        int32_t index;
    } cases[] = {
        {-3.0f, 0},      // peak below quasi-peak: no correction
        {-0.04f, 0},     //
        {0.0f, 0},       //
        {0.04f, 0},      //
        {0.05f, 1},      // a half rounds up
        {0.15f, 2},      //
        {12.34f, 123},   //
        {99.94f, 999},   //
        {100.0f, 1000},  // the last entry
        {250.0f, 1000},  //
        {NAN, 0},        // no level: no correction
    };
    for (const auto& c : cases) EXPECT_EQ(QpCorrIndex(c.diff_db), c.index) << c.diff_db;
}

}  // namespace
}  // namespace zum::engine
