// NCO words and the choice of the sampling rate: the strictly-below rule, what is sent and
// when nothing is, and the NCO command's packet.
#include "hardware/nco_sampling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "receiver_control_fixture.h"

namespace zum::hardware::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(NcoWordTest, WordIsTheFractionOfTheAdcClockIn32Bits) {
    struct Case {
        double freq_hz;
        int32_t adc_hz;
        uint32_t word;
    };
    const Case cases[] = {
        {2500000.0, 10000000, 0x40000000},  // a quarter of the clock
        {10700000.0, 80000000, 0x223D70A4},
        {12500000.0, 10000000, 0x40000000},  // above the clock: the low 32 bits
        {-1.0, 10000000, 0xFFFFFE54},        // an error result taken as a frequency
        {2500000.0, 0, 0},                   // no clock chosen yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        EXPECT_EQ(NcoWord(c.freq_hz, c.adc_hz), c.word);
    }
}

class SamplingRateTest : public ReceiverControlTest {
  protected:
    void SetUp() override {
        sampling_ranges = {{10000000, 1, 80000000}, {40000000, 2, 100000000}};
        record.Current().SetPacketModeWord(kModeTuned);
    }
    static constexpr char kBegin[] = "SetRu3D 01 00 00 00 04 00";
};

TEST_F(SamplingRateTest, NewIndexSendsBeginAndRatePacketThenWaits) {
    nco.SelectSamplingRate(10000000);  // equal to a FreqStop: the next range
    EXPECT_EQ(nco.SamplingIndex(), 2);
    EXPECT_THAT(Events(),
                ElementsAre(kBegin, "SetRu3D 01 00 80 00 00 04 00 00 00 02", "sleep 300"));
    EXPECT_EQ(record.Current().AdcSampFreq(), 100000000);

    ClearEvents();
    nco.SelectSamplingRate(20000000);  // the same index again: nothing
    EXPECT_THAT(Events(), IsEmpty());

    nco.SelectSamplingRate(9999999);
    EXPECT_EQ(nco.SamplingIndex(), 1);
    EXPECT_EQ(record.Current().AdcSampFreq(), 80000000);
}

TEST_F(SamplingRateTest, FrequenciesPastTheLastRangeOrNoRangesChangeNothing) {
    nco.SelectSamplingRate(1000000);
    ClearEvents();
    for (const uint64_t freq_hz : {uint64_t{40000000}, uint64_t{50000000}, ~uint64_t{0}}) {
        nco.SelectSamplingRate(freq_hz);
        EXPECT_EQ(nco.SamplingIndex(), 1);
        EXPECT_EQ(record.Current().AdcSampFreq(), 80000000);
    }
    sampling_ranges.clear();
    nco.SelectSamplingRate(1000000);
    EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(SamplingRateTest, IndexChosenWhileStoppedIsKeptButSentOnlyAfterAReset) {
    nco.SelectSamplingRate(1000000);  // index 1, 80 MHz
    ClearEvents();
    engine.stopped = true;
    nco.SelectSamplingRate(20000000);
    EXPECT_EQ(nco.SamplingIndex(), 2);
    EXPECT_EQ(record.Current().AdcSampFreq(), 80000000);
    engine.stopped = false;
    nco.SelectSamplingRate(20000000);  // the same index: still not sent
    EXPECT_THAT(Events(), IsEmpty());

    nco.ResetSamplingIndex();
    nco.SelectSamplingRate(20000000);
    EXPECT_THAT(Events(),
                ElementsAre(kBegin, "SetRu3D 01 00 80 00 00 04 00 00 00 02", "sleep 300"));
    EXPECT_EQ(record.Current().AdcSampFreq(), 100000000);
}

TEST_F(SamplingRateTest, RefusedRatePacketStillTakesTheNewClock) {
    sim::SimDigitiserFaults faults;
    faults.packets_fail = true;
    digitiser.InjectFaults(faults);
    nco.SelectSamplingRate(1000000);
    EXPECT_EQ(console.Count("SetRu3D Failure\n"), 2u);
    EXPECT_EQ(record.Current().AdcSampFreq(), 80000000);
}

TEST_F(ReceiverControlTest, SetNcoFrequencyDumpsAndSendsTheWordWithoutUpdatingTheSentRecord) {
    record.Current().SetPacketModeWord(kModeTuned);
    record.Current().SetAdcSampFreq(10000000);
    nco.BuildNcoPacket(1000000.0);
    record.CopyCurrentToSent();

    nco.SetNcoFrequency(2500000);
    EXPECT_EQ(record.Current().NcoFreq(), 2500000.0);
    EXPECT_THAT(Events(), ElementsAre("SetRu3D 01 00 20 00 00 04 40 00 00 00"));
    EXPECT_THAT(console.Captured(), HasSubstr("Frequenza NCO:    2500000\n"));
    EXPECT_THAT(console.Captured(), HasSubstr("NCO Tuning Word: 0x40000000\n"));

    // The sent record still has the old word, so the next commit sends the NCO packet again.
    ClearEvents();
    record.CommitChanges();
    EXPECT_THAT(Events(),
                ElementsAre("SetRu3D 01 00 00 00 04 00", "SetRu3D 01 00 20 00 00 04 40 00 00 00",
                            "SetRu3D 01 00 00 00 08 00"));
}

}  // namespace
}  // namespace zum::hardware::testing
