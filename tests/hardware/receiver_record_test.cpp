// The receiver record and its commit against the simulated digitiser: the record's byte
// layout, the change mask, what a commit sends (and when it sends nothing), the start-up
// packet, the resynchronisation and the dump.
#include "hardware/receiver_record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hardware/receiver_packets.h"
#include "receiver_control_fixture.h"

namespace zum::hardware::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kBegin[] = "SetRu3D 01 00 00 00 04 00";
constexpr char kEnd[] = "SetRu3D 01 00 00 00 08 00";

TEST(ReceiverRecordTest, FieldsSitAtTheirPlacesInThe113ByteImage) {
    ReceiverRecord record;
    record.SetChangeMask(0x368);
    WritePacketTemplate(PacketKind::kTrackingDds, record.TrackingDdsPacket());
    SetModeBytes(record.TrackingDdsPacket(), kModeTuned);
    SetTrackingFreqWord(record.TrackingDdsPacket(), 0x11223344);
    SetTrackingAmplitude(record.TrackingDdsPacket(), 0x0ABC);
    WritePacketTemplate(PacketKind::kPathSelect, record.PathSelectPacket());
    SetPathData(record.PathSelectPacket(), 0x500, true);
    WritePacketTemplate(PacketKind::kFilterAtten, record.FilterAttenPacket());
    SetFilterWord(record.FilterAttenPacket(), 0x3C040000);
    WritePacketTemplate(PacketKind::kNco, record.NcoPacket());
    SetDataWord(record.NcoPacket(), 0x40000000);
    WritePacketTemplate(PacketKind::kSampleRate, record.SampleRatePacket());
    SetDataWord(record.SampleRatePacket(), 2);
    record.SetPacketModeWord(0x09000000);
    record.SetAuxTrackingByte(10);
    record.SetTuningFreq(0x0102030405060708);
    record.SetAdcSampFreq(100000000);
    record.SetNcoFreq(1.0);
    record.SetNcoOffset(-2);
    record.SetTrackingFreq(0x1122334455667788);
    record.SetTrackingAmplitude(0x1234);
    record.SetFilterShiftWord(0x3C040000);
    record.SetRequestedFreq(30000000);

    ASSERT_EQ(record.Bytes().size(), 113u);
    EXPECT_EQ(Hex(record.Bytes()),
              "68 03 00 00 "                                      // ChangeMask
              "01 00 00 01 10 0A 05 04 11 22 33 44 03 02 0A BC "  // TrackingDdsPacket
              "00 00 02 00 80 04 00 07 05 0C "                    // PathSelectPacket
              "00 00 04 00 80 04 00 00 04 3C "                    // FilterAttenPacket
              "00 00 20 00 00 04 40 00 00 00 "                    // NcoPacket
              "00 00 80 00 00 04 00 00 00 02 "                    // SampleRatePacket
              "00 00 00 09 "                                      // PacketModeWord
              "0A "                                               // AuxTrackingByte
              "08 07 06 05 04 03 02 01 "                          // TuningFreq
              "00 E1 F5 05 "                                      // AdcSampFreq
              "00 00 00 00 00 00 F0 3F "                          // NcoFreq
              "FE FF FF FF "                                      // NcoOffset
              "88 77 66 55 44 33 22 11 "                          // TrackingFreq
              "34 12 "                                            // TrackingAmplitude
              "00 00 04 3C "                                      // FilterShiftWord
              "00 00 "                                            // never written
              "80 C3 C9 01 00 00 00 00");                         // RequestedFreq
    EXPECT_EQ(record.NcoTuningWord(), 0x40000000u);
}

struct MaskCase {
    const char* label;
    std::function<void(ReceiverRecord&)> change;
    uint32_t mask;
};

TEST(ReceiverRecordTest, ChangeMaskComparesOnlyTheDataThatTravels) {
    const std::vector<MaskCase> cases = {
        {"tracking frequency word",
         [](ReceiverRecord& r) { SetTrackingFreqWord(r.TrackingDdsPacket(), 1); }, kChangeTracking},
        {"tracking amplitude",
         [](ReceiverRecord& r) { SetTrackingAmplitude(r.TrackingDdsPacket(), 1); },
         kChangeTracking},
        {"tracking register numbers", [](ReceiverRecord& r) { r.TrackingDdsPacket()[6] = 5; }, 0},
        {"tracking header", [](ReceiverRecord& r) { r.TrackingDdsPacket()[2] = 1; }, 0},
        {"path data", [](ReceiverRecord& r) { r.PathSelectPacket()[9] = 8; }, kChangePath},
        {"path header", [](ReceiverRecord& r) { r.PathSelectPacket()[0] = 1; }, 0},
        {"filter data", [](ReceiverRecord& r) { r.FilterAttenPacket()[6] = 1; }, kChangeFilter},
        {"NCO data", [](ReceiverRecord& r) { r.NcoPacket()[9] = 1; }, kChangeNco},
        {"sample-rate data", [](ReceiverRecord& r) { r.SampleRatePacket()[9] = 1; }, 0},
        {"tracking byte", [](ReceiverRecord& r) { r.SetAuxTrackingByte(2); },
         kChangeAuxTrackingByte},
        {"mode word", [](ReceiverRecord& r) { r.SetPacketModeWord(kModeTuned); }, 0},
        {"tuning values",
         [](ReceiverRecord& r) {
             r.SetTuningFreq(1);
             r.SetNcoFreq(2.0);
         },
         0},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(c.label);
        ReceiverRecord current;
        const ReceiverRecord sent;
        c.change(current);
        Vhf30dbFlag flag;
        EXPECT_EQ(ComputeChangeMask(current, sent, flag), c.mask);
    }
}

using RecordControlTest = ReceiverControlTest;

TEST_F(RecordControlTest, StartupPacketIsTheListed27BytesThenTrackingByte2) {
    record.Current().SetRequestedFreq(100000000);  // anything held before start-up is zeroed
    record.CopyCurrentToSent();
    record.SendInitialRecord(/*generator_on=*/0);

    EXPECT_EQ(engine.init_calls, 1);
    EXPECT_THAT(Events(), ElementsAre("SetRu3D 00 00 00 01 50 15 05 04 00 00 00 00 05 00 02 00 "
                                      "00 02 04 01 00 00 04 03 02 00 00",
                                      "aux 02"));
    EXPECT_EQ(digitiser.Calls().at(0).length_in, 27);
    // FftConfig is -1 at this point: bit 24 only.
    EXPECT_EQ(record.Current().PacketModeWord(), kModeTuned);
    EXPECT_EQ(record.Current().RequestedFreq(), 0u);
    EXPECT_EQ(record.Sent(), ReceiverRecord{});
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(RecordControlTest, StartupTrackingByteFollowsTheGeneratorAndModeWordTheConfiguration) {
    engine.fft_config = 0;
    record.SendInitialRecord(/*generator_on=*/1);
    // The packet keeps the sent record's mode bytes (00 00); the new word has bit 27 too.
    EXPECT_THAT(Events(),
                ElementsAre(::testing::StartsWith("SetRu3D 00 00 00 01 50 15"), "aux 0A"));
    EXPECT_EQ(record.Current().PacketModeWord(), kModeTuned | kModeLowRate);
}

TEST_F(RecordControlTest, CommitWithNothingChangedSendsBeginAndEndAndRestarts) {
    record.Current().SetPacketModeWord(kModeTuned | kModeLowRate);
    record.CopyCurrentToSent();
    record.CommitChanges();
    EXPECT_THAT(Events(), ElementsAre("SetRu3D 09 00 00 00 04 00", "SetRu3D 09 00 00 00 08 00"));
    EXPECT_EQ(engine.restarts, 1);
}

TEST_F(RecordControlTest, OnlyTheTrackingByteChangedSendsBeginSerialFrameEnd) {
    record.Current().SetPacketModeWord(kModeTuned);
    record.Current().SetAuxTrackingByte(kAuxTrackingOff);
    record.CopyCurrentToSent();
    record.Current().SetAuxTrackingByte(kAuxTrackingOn);
    record.CommitChanges();
    EXPECT_THAT(Events(), ElementsAre(kBegin, "aux 0A", kEnd));
    EXPECT_EQ(record.Sent().ChangeMask(), kChangeAuxTrackingByte);
    EXPECT_EQ(record.Sent(), record.Current());
}

// A record filled as a 10 MHz tuning fills it: tracking DDS on, HF path, band 2 filter at
// 10 dB, NCO at 10 MHz on an 80 MHz clock.
class FilledRecordTest : public ReceiverControlTest {
  protected:
    void SetUp() override {
        ReceiverRecord& current = record.Current();
        current.SetPacketModeWord(kModeTuned);
        current.SetRequestedFreq(10000000);
        current.SetAdcSampFreq(80000000);
        current.SetAuxTrackingByte(kAuxTrackingOn);
        engine.band_index = 2;
        preselector.SetAppliedAttenuation(10);
        preselector.BuildFilterAttenPacket(10000000);
        preselector.BuildPathPacket(false);
        nco.BuildNcoPacket(10000000.0);
        tracking.Settings().GeneratorOn = 1;
        tracking_cal = {{10000000, -20.0f, 0x1000}};
        tracking.BuildTrackingPacket(10000000, 10000000, -20.0f);
        ClearEvents();
    }

    const std::vector<std::string> kEverything = {
        kBegin,
        "SetRu3D 01 00 00 01 10 0A 05 04 06 F1 C7 1C 03 02 10 00",
        "SetRu3D 01 00 02 00 80 04 00 07 03 08",
        "SetRu3D 01 00 04 00 80 04 00 00 04 2C",
        "SetRu3D 01 00 20 00 00 04 20 00 00 00",
        "aux 0A",
        kEnd,
    };
};

TEST_F(FilledRecordTest, AfterTheSentRecordIsZeroedTheCommitResendsEveryPacket) {
    record.CommitChanges();
    EXPECT_EQ(Events(), kEverything);

    ClearEvents();
    record.CommitChanges();
    EXPECT_THAT(Events(), ElementsAre(kBegin, kEnd));

    ClearEvents();
    record.ZeroSentRecord();
    record.CommitChanges();
    EXPECT_EQ(Events(), kEverything);
    EXPECT_EQ(engine.restarts, 3);
}

TEST_F(FilledRecordTest, NothingIsSentWhileStoppedYetTheSentRecordIsUpdated) {
    engine.stopped = true;
    record.CommitChanges();
    EXPECT_THAT(Events(), IsEmpty());
    EXPECT_EQ(engine.restarts, 0);
    EXPECT_EQ(record.Sent(), record.Current());

    // The packets were not sent, and the next running commit does not send them either.
    engine.stopped = false;
    record.CommitChanges();
    EXPECT_THAT(Events(), ElementsAre(kBegin, kEnd));
}

TEST_F(FilledRecordTest, RefusedPacketsPrintTheFailureAndAreNotRetried) {
    sim::SimDigitiserFaults faults;
    faults.packets_fail = true;
    digitiser.InjectFaults(faults);
    record.CommitChanges();
    EXPECT_EQ(console.Count("SetRu3D Failure\n"), 6u);  // begin, four packets, end
    EXPECT_EQ(Events(), kEverything);                   // the sequence went on
    EXPECT_EQ(record.Sent(), record.Current());

    digitiser.InjectFaults({});
    ClearEvents();
    record.CommitChanges();
    EXPECT_THAT(Events(), ElementsAre(kBegin, kEnd));
}

TEST_F(RecordControlTest, ResyncSendsBeginPauseEndWithTheSentModeBytesEvenWhileStopped) {
    record.Current().SetPacketModeWord(kModeTuned | kModeLowRate);
    record.CopyCurrentToSent();
    record.Current().SetPacketModeWord(kModeTuned);
    engine.stopped = true;
    record.ResyncAcquisition();
    EXPECT_THAT(Events(),
                ElementsAre("SetRu3D 09 00 00 00 04 00", "sleep 100", "SetRu3D 09 00 00 00 08 00"));
    EXPECT_EQ(engine.restarts, 0);
}

TEST_F(RecordControlTest, DumpPrintsEveryLine) {
    ReceiverRecord& current = record.Current();
    current.SetTuningFreq(10700000);
    current.SetFilterShiftWord(0x3C040000);
    current.SetAdcSampFreq(80000000);
    current.SetNcoFreq(10700000.0);
    current.SetNcoOffset(-2500);
    SetDataWord(current.NcoPacket(), 0x223D70A4);
    current.SetTrackingFreq(9000);
    current.SetTrackingAmplitude(0x1F40);
    record.DumpCurrentRecord();
    EXPECT_EQ(console.Captured(),
              "---------------------------------------------------------------------\n"
              "Current Record Debug Info\n\n"
              "TuningFreq: 10700000\n"
              "\nDATI Filtri\n"
              "595 IN300: 3c040000\n"
              "\nDATI ADC\n"
              "AdcSampFreq: 80000000\n"
              "\nDATI NCO\n"
              "Frequenza NCO:   10700000\n"
              "Frequenza ADC Idx:   10700000\n"
              "Offset NCO: -2500\n"
              "NCO Tuning Word: 0x223d70a4\n"
              "\nDATI Tracking\n"
              "Frequenza DDS di riferimento: 9000\n"
              "Ampiezza DDS di riferimento: 1f40\n");
}

}  // namespace
}  // namespace zum::hardware::testing
