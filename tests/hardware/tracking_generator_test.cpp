// The tracking generator: DDS words, the amplitude from the calibration table (at a row,
// between rows, outside the table, with a degenerate table), which tunings serve the DDS or
// the outside generator, and the packets commands 15 and 16 send.
#include "hardware/tracking_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "hardware/receiver_packets.h"
#include "receiver_control_fixture.h"

namespace zum::hardware::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kOutsideRangeWarning[] =
    "attenzione: la frequenza non \xE8 interna al range indicato per l'interpolazione\n";

TEST(DdsFrequencyWordTest, QuarterOfTheClockIsTheQuarterWord) {
    EXPECT_EQ(DdsFrequencyWord(92160000), 0x40000000u);
    EXPECT_EQ(DdsFrequencyWord(10000000), 0x06F1C71Cu);
    EXPECT_EQ(DdsFrequencyWord(0), 0u);
}

class TrackingAmplitudeTest : public ReceiverControlTest {
  protected:
    void SetUp() override {
        tracking_cal = {
            {1000000, -20.0f, 4000},
            {3000000, -30.0f, 8000},
            {5000000, -30.0f, 0x5123},
        };
    }
};

TEST_F(TrackingAmplitudeTest, LevelOfARowGivesItsReferenceCode) {
    EXPECT_EQ(tracking.AmplitudeFor(1000000, -20.0f), 4000);
    EXPECT_EQ(tracking.AmplitudeFor(3000000, -30.0f), 8000);
    EXPECT_EQ(tracking.AmplitudeFor(5000000, -30.0f), 0x1123);  // 14 bits kept
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(TrackingAmplitudeTest, BetweenRowsTheLevelIsInterpolatedAndTheUpperRowScales) {
    // Halfway between -20 and -30 dB is -25 dB at 2 MHz; the reference is row 1 (8000).
    EXPECT_EQ(tracking.AmplitudeFor(2000000, -25.0f), 8000);
    EXPECT_EQ(tracking.AmplitudeFor(2000000, -45.0f), 800);   // 20 dB down
    EXPECT_EQ(tracking.AmplitudeFor(2000000, -5.0f), 14464);  // 80000 AND 0x3FFF
    EXPECT_EQ(tracking.AmplitudeFor(500000, -20.0f), 4000);   // below: the first row
    EXPECT_EQ(console.Captured(), "");
    // A level no code can reach does not overflow into an undefined conversion.
    EXPECT_EQ(tracking.AmplitudeFor(2000000, 1000.0f), 0);
}

TEST_F(TrackingAmplitudeTest, AboveTheTableTheLastTwoRowsExtrapolateWithTheWarning) {
    tracking_cal.pop_back();
    // Over (1 MHz, -20) and (3 MHz, -30): -35 dB at 4 MHz, reference the last row.
    EXPECT_EQ(tracking.AmplitudeFor(4000000, -35.0f), 8000);
    EXPECT_EQ(console.Captured(), kOutsideRangeWarning);
}

TEST_F(ReceiverControlTest, DegenerateTablesNeitherDivideByZeroNorReadPastTheirEnd) {
    // Two rows at one frequency: the later row's level holds above them.
    tracking_cal = {{1000000, -20.0f, 4000}, {3000000, -30.0f, 8000}, {3000000, -31.0f, 9000}};
    EXPECT_EQ(tracking.AmplitudeFor(4000000, -31.0f), 9000);
    // One row: its level holds above it as well.
    tracking_cal = {{3000000, -30.0f, 8000}};
    EXPECT_EQ(tracking.AmplitudeFor(4000000, -30.0f), 8000);
    EXPECT_EQ(InterpolateLinear(10, 1.0f, 10, 2.0f, 10, console), 2.0f);
}

// A direct-sampling tuning at 10 MHz with the generator on, as BuildTrackingPacket sees it.
class TrackingPacketTest : public ReceiverControlTest {
  protected:
    void SetUp() override {
        tracking_cal = {{1000000, -20.0f, 4000}, {20000000, -20.0f, 6000}};
        tracking.Settings().GeneratorOn = 1;
        record.Current().SetNcoFreq(10000000.0);
        record.Current().SetPacketModeWord(kModeTuned);
        record.Current().SetTrackingAmplitude(0x0777);
    }
    std::string Packet() const { return Hex(record.Current().TrackingDdsPacket()); }

    static constexpr char kSilentPacket[] = "00 00 00 01 10 0A 05 04 00 00 00 00 03 02 00 00";
};

TEST_F(TrackingPacketTest, DirectSamplingTuningSetsWordAndAmplitude) {
    tracking.BuildTrackingPacket(10000000, 10000000, -20.0f);
    EXPECT_EQ(Packet(), "00 00 00 01 10 0A 05 04 06 F1 C7 1C 03 02 17 70");  // 6000
    EXPECT_EQ(record.Current().TrackingAmplitude(), 6000);
    EXPECT_THAT(Events(), IsEmpty());
}

TEST_F(TrackingPacketTest, OtherTuningsLeaveTheDdsSilent) {
    struct Case {
        const char* label;
        uint8_t generator_on;
        uint64_t rf_hz;
        double nco_freq_hz;
        uint16_t amplitude_after;
        const char* outside_generator;  // expected call, or null
    };
    const Case cases[] = {
        {"generator off", 0, 10000000, 10000000.0, 0, nullptr},
        {"generator flag other than 1", 2, 10000000, 10000000.0, 0, nullptr},
        {"above 30 MHz: outside generator", 1, 30000001, 10700000.0, 0x0777, "generator 10000000"},
        {"exactly 30 MHz: conversion path, outside generator", 1, 30000000, 10700000.0, 0x0777,
         "generator 10000000"},
        {"NCO moved by CmdSetNco", 1, 10000000, 10000500.0, 0x0777, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ClearEvents();
        record.Current().SetTrackingAmplitude(0x0777);
        record.Current().SetNcoFreq(c.nco_freq_hz);
        tracking.Settings().GeneratorOn = c.generator_on;
        tracking.BuildTrackingPacket(10000000, c.rf_hz, -20.0f);
        EXPECT_EQ(Packet(), kSilentPacket);
        EXPECT_EQ(record.Current().TrackingAmplitude(), c.amplitude_after);
        if (c.outside_generator != nullptr) {
            EXPECT_THAT(Events(), ElementsAre(c.outside_generator));
        } else {
            EXPECT_THAT(Events(), IsEmpty());
        }
    }
}

TEST_F(TrackingPacketTest, EmptyCalibrationTableSendsAmplitudeZeroAndSaysSoOnce) {
    tracking_cal.clear();
    tracking.BuildTrackingPacket(10000000, 10000000, -20.0f);
    tracking.BuildTrackingPacket(10000000, 10000000, -20.0f);
    EXPECT_EQ(Packet(), "00 00 00 01 10 0A 05 04 06 F1 C7 1C 03 02 00 00");
    EXPECT_EQ(record.Current().TrackingAmplitude(), 0);
    EXPECT_EQ(console.Captured(),
              "BuildTrackingPacket: no tracking calibration points, amplitude 0\n");
}

TEST_F(TrackingPacketTest, SetTrackingRegistersSendsAtOnceWithoutTouchingTheSentRecord) {
    record.Current().SetTrackingFreq(123);
    tracking.SetTrackingRegisters(92160000, 0xFFFF);
    EXPECT_THAT(Events(), ElementsAre("SetRu3D 01 00 00 01 10 0A 05 04 40 00 00 00 03 02 3F FF"));
    EXPECT_EQ(record.Current().TrackingAmplitude(), 0x3FFF);
    EXPECT_EQ(record.Current().TrackingFreq(), 123u);
    EXPECT_EQ(record.Sent(), ReceiverRecord{});
}

TEST_F(TrackingPacketTest, GeneratorCommandSendsThePacketThenTheTrackingByte) {
    record.Current().SetRequestedFreq(10000000);
    tracking.UpdateTrackingGenerator(1, 10000000, -20.0f);
    EXPECT_THAT(Events(),
                ElementsAre("SetRu3D 01 00 00 01 10 0A 05 04 06 F1 C7 1C 03 02 17 70", "aux 0A"));
    EXPECT_EQ(record.Current().TrackingFreq(), 10000000u);
    EXPECT_EQ(tracking.Settings().GeneratorFreq, 10000000u);
    EXPECT_EQ(tracking.Settings().GeneratorLevel, -20.0f);

    // Receiving above 30 MHz: the outside generator serves, the DDS packet is silent and the
    // controller hears 2.
    ClearEvents();
    record.Current().SetRequestedFreq(100000000);
    tracking.UpdateTrackingGenerator(1, 100000000, -20.0f);
    EXPECT_THAT(Events(), ElementsAre("generator 100000000",
                                      std::string("SetRu3D 01 00 00 01 10 0A 05 04 00 00 00 00 "
                                                  "03 02 00 00"),
                                      "aux 02"));
    EXPECT_EQ(record.Current().AuxTrackingByte(), kAuxTrackingOff);

    ClearEvents();
    record.Current().SetRequestedFreq(10000000);
    tracking.UpdateTrackingGenerator(0, 10000000, -20.0f);
    EXPECT_THAT(Events(), ElementsAre(std::string("SetRu3D 01 00 00 01 10 0A 05 04 00 00 00 00 "
                                                  "03 02 00 00"),
                                      "aux 02"));
}

}  // namespace
}  // namespace zum::hardware::testing
