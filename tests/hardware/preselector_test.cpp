// The input side: preselector DAC interpolation, the filter and attenuator packet with its
// gain byte, the one-shot 30 dB flag, attenuation steps and the path code.
#include "hardware/preselector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/receiver_packets.h"
#include "receiver_control_fixture.h"

namespace zum::hardware::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fills the table from slot 0 and sets count to the number of rows, leaving the other slots at
// their defaults. The tests pass rows in rising frequency, and no more of them than the table has
// slots.
store::FilterDacTable DacTable(std::initializer_list<store::FilterDacRecord> rows) {
    store::FilterDacTable table;
    size_t i = 0;
    for (const store::FilterDacRecord& row : rows) table.rows[i++] = row;
    table.count = static_cast<int32_t>(i);
    return table;
}

TEST(InterpolateFilterDacsTest, RowsAreTakenAsTheyAreAndBlendedBetween) {
    const store::FilterDacTable table = DacTable({
        {100000000, 1000, 2000, 3000},
        {400000000, 2000, 1000, 3000},
        {500000000, 2500, 0, 40},
    });
    struct Case {
        uint64_t freq_hz;
        FilterDacValues values;
    };
    // The last blend is half way between 400 and 500 MHz: 2000 rises by 250 to 2250, 1000 falls by
    // 500 to 500, and 3000 falls by 1480 to 1520. Each of the three values is interpolated on its
    // own, upwards or downwards.
    const Case cases[] = {
        {30000000, {1000, 2000, 3000}},   // below the first row: row 0
        {100000000, {1000, 2000, 3000}},  // at a row
        {400000000, {2000, 1000, 3000}},
        {200000000, {1333, 1666, 3000}},  // a third of the way: 1333.3, 1666.7 truncated
        {450000000, {2250, 500, 1520}},
        {500000001, {2500, 0, 40}},  // above the last row: nothing extrapolated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        EXPECT_EQ(InterpolateFilterDacs(table, c.freq_hz), c.values);
    }
    // An empty table has no row to fall back on, so the result is the default value.
    EXPECT_EQ(InterpolateFilterDacs(store::FilterDacTable{}, 100000000), FilterDacValues{});

    // A table filling all 100 slots ends on row 99 above its last frequency.
    store::FilterDacTable full;
    for (int i = 0; i < store::kFilterDacSlots; ++i) {
        // Row i stands at i + 1 MHz and carries i as its first value, so that value names the row
        // the result came from: 99 is the row at 100 MHz.
        full.rows[i] = {static_cast<uint64_t>(i + 1) * 1000000, static_cast<uint16_t>(i), 7, 9};
    }
    EXPECT_EQ(InterpolateFilterDacs(full, 200000000), (FilterDacValues{99, 7, 9}));
}

// One tuning with the bytes expected for it. The data bytes are those after the packet's fixed
// six-byte start; the gain byte is sent separately.
struct FilterCase {
    const char* label;
    uint64_t freq_hz;
    int32_t band;
    int32_t attenuation_db;
    const char* data;  // the packet's four data bytes
    const char* gain;  // the code 29 byte
};

TEST_F(ReceiverControlTest, FilterPacketCarriesHfFilterAttenuatorAndGainByte) {
    // A value that differs from the HF gain bytes 00 and 01, so a VHF case that took the HF path
    // would show.
    params.VhfGainByte = 0x5A;
    // The last data byte holds the attenuator code in bits 4 and 5: 3 for 0 dB, 2 for 10, 1 for 20
    // and 0 for 30. Below 30 MHz the third byte has the bit of the band, so band 2 gives 04 and
    // band 6 gives 40. The level -10 shares code 3 with 0 dB and differs only in the gain byte. A
    // level off the ladder also gets code 3.
    const FilterCase cases[] = {
        {"HF 0 dB", 10000000, 2, 0, "00 00 04 3C", "00"},
        {"HF preamplifier", 10000000, 2, -10, "00 00 04 3C", "01"},
        {"HF 10 dB", 10000000, 2, 10, "00 00 04 2C", "00"},
        {"HF 20 dB, band 0", 100000, 0, 20, "00 00 01 1C", "00"},
        {"HF 30 dB, band 6", 29999999, 6, 30, "00 00 40 0C", "00"},
        {"HF level off the ladder", 10000000, 1, 5, "00 00 02 3C", "00"},
        {"exactly 30 MHz is VHF", 30000000, 7, -10, "00 00 00 30", "5A"},
        {"VHF 0 dB", 100000000, 20, 0, "00 00 00 30", "5A"},
        {"VHF 10 dB", 100000000, 20, 10, "00 00 00 20", "5A"},
        {"VHF 20 dB", 100000000, 20, 20, "00 00 00 10", "5A"},
        {"VHF 30 dB", 100000000, 20, 30, "00 00 00 00", "5A"},
        {"no band yet", 10000000, -1, 0, "00 00 00 30", "00"},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(c.label);
        ClearEvents();
        // Band and attenuation are not arguments of the build, so both must be set before it.
        engine.band_index = c.band;
        preselector.SetAppliedAttenuation(c.attenuation_db);
        preselector.BuildFilterAttenPacket(c.freq_hz);
        const auto packet = record.Current().FilterAttenPacket();
        EXPECT_EQ(Hex(packet), std::string("00 00 04 00 80 04 ") + c.data);
        // The word kept for the shift register must agree with the packet built in the same call.
        EXPECT_EQ(record.Current().FilterShiftWord(), FilterWordOf(packet));
        // Building sends the gain byte at once but only stores the packet; sending the packet is
        // left to a commit.
        EXPECT_THAT(Events(), ElementsAre(std::string("gain ") + c.gain));
    }
}

TEST_F(ReceiverControlTest, Vhf30dbFlagArmsSpendsAndReArmsOnlyAfterAnotherVhfLevel) {
    engine.band_index = 20;
    // Copying current to sent after the build removes every difference in the data, so a bit in
    // the change mask can come only from the flag.
    const auto tune = [&](uint64_t freq_hz, int32_t attenuation_db) {
        preselector.SetAppliedAttenuation(attenuation_db);
        preselector.BuildFilterAttenPacket(freq_hz);
        record.CopyCurrentToSent();  // the data itself is unchanged for the mask
    };
    tune(100000000, 30);
    EXPECT_EQ(record.Vhf30db().Bits(), Vhf30dbFlag::kArmed);
    // Computing the mask has a side effect: it turns the armed flag into a spent one. The same
    // call made again therefore returns 0, and an extra call before a commit would use up the
    // resend.
    EXPECT_EQ(record.ComputeChangeMask(), kChangeFilter);  // armed: resent once
    EXPECT_EQ(record.Vhf30db().Bits(), Vhf30dbFlag::kSpent);
    EXPECT_EQ(record.ComputeChangeMask(), 0u);

    tune(100000000, 30);  // spent: no re-arm
    EXPECT_EQ(record.ComputeChangeMask(), 0u);
    tune(10000000, 20);  // an HF tuning leaves the flag alone
    EXPECT_EQ(record.ComputeChangeMask(), 0u);
    // Still set after the HF tuning, so a return to 30 dB on VHF would not arm it again.
    EXPECT_NE(record.Vhf30db().Bits(), 0);
    tune(100000000, 20);  // a VHF tuning at another level clears it
    EXPECT_EQ(record.Vhf30db().Bits(), 0);

    tune(100000000, 30);  // re-armed: the commit sends the unchanged filter packet
    ClearEvents();
    // The mode word supplies the leading 01 seen in the packets below.
    record.Current().SetPacketModeWord(kModeTuned);
    record.CommitChanges();
    EXPECT_THAT(Events(),
                ElementsAre("SetRu3D 01 00 00 00 04 00", "SetRu3D 01 00 04 00 80 04 00 00 00 00",
                            "SetRu3D 01 00 00 00 08 00"));
}

TEST_F(ReceiverControlTest, IncreaseAttenuationStepsUpTheLadderAndCommits) {
    engine.band_index = 2;
    record.Current().SetRequestedFreq(10000000);
    record.Current().SetPacketModeWord(kModeTuned);
    preselector.SetRequestedAttenuation(-10);
    preselector.SetAppliedAttenuation(-10);
    preselector.BuildFilterAttenPacket(10000000);
    // Current and sent start out equal, so each commit below carries only what its step changed.
    record.CopyCurrentToSent();

    // Runs parallel to kLevels: the byte falls by 0x10 with each step, which is the attenuator
    // code going from 3 down to 0.
    const char* const kAttenuatorByte[] = {"3C", "2C", "1C", "0C"};  // 0, 10, 20, 30 dB
    const int32_t kLevels[] = {0, 10, 20, 30};
    for (int step = 0; step < 4; ++step) {
        SCOPED_TRACE(kLevels[step]);
        ClearEvents();
        ASSERT_TRUE(preselector.IncreaseAttenuation());
        EXPECT_EQ(preselector.AppliedAttenuation(), kLevels[step]);
        // Each step also selects the calibration tables that belong to the new level.
        EXPECT_EQ(engine.cal_tables_selected.back(), kLevels[step]);
        // The opening and closing packets go out even when no filter packet stands between them,
        // as in the first step.
        std::vector<std::string> expected = {"gain 00", "SetRu3D 01 00 00 00 04 00"};
        // -10 to 0 below 30 MHz changes only the gain byte: the attenuator stays at code 3.
        if (step > 0)
            expected.push_back(std::string("SetRu3D 01 00 04 00 80 04 00 00 04 ") +
                               kAttenuatorByte[step]);
        expected.push_back("SetRu3D 01 00 00 00 08 00");
        EXPECT_EQ(Events(), expected);
    }
    // Only the applied level climbs; the requested one stays as it was set, so the two differ
    // after a step.
    EXPECT_EQ(preselector.RequestedAttenuation(), -10);
    // One restart for each of the four steps.
    EXPECT_EQ(engine.restarts, 4);

    // At the top, and off the ladder: no step, nothing sent.
    for (const int32_t level : {30, 7}) {
        ClearEvents();
        preselector.SetAppliedAttenuation(level);
        // Taken before the call, to show that a refused step selects no calibration tables.
        const size_t selected = engine.cal_tables_selected.size();
        EXPECT_FALSE(preselector.IncreaseAttenuation());
        EXPECT_EQ(preselector.AppliedAttenuation(), level);
        EXPECT_EQ(engine.cal_tables_selected.size(), selected);
        EXPECT_THAT(Events(), IsEmpty());
    }
}

TEST_F(ReceiverControlTest, VhfStepFromPreamplifierToZeroLeavesTheAttenuatorCode) {
    params.VhfGainByte = 0x11;
    engine.band_index = 20;
    // IncreaseAttenuation takes no arguments, so the frequency has to be in the record and the
    // band in the engine beforehand.
    record.Current().SetRequestedFreq(100000000);
    preselector.SetAppliedAttenuation(-10);
    preselector.BuildFilterAttenPacket(100000000);
    record.CopyCurrentToSent();
    ClearEvents();
    ASSERT_TRUE(preselector.IncreaseAttenuation());
    // On VHF -10 and 0 dB give the same attenuator code and the same gain byte from params, so the
    // commit finds no filter change and sends just its opening and closing packets. They start
    // with 00 because this test sets no mode word.
    EXPECT_THAT(Events(),
                ElementsAre("gain 11", "SetRu3D 00 00 00 00 04 00", "SetRu3D 00 00 00 00 08 00"));
}

TEST_F(ReceiverControlTest, SelectPathCodeSendsThePathPacketAtOnce) {
    struct Case {
        int32_t selection;
        uint64_t tuning_freq_hz;
        int32_t path_code;
        const char* packet;
    };
    // Selections 0 to 4 map to 0x300 plus 0x100 for each step, so 2 gives 0x500. The code's high
    // byte is the last but one in the packet, and the final byte is 08, or 0C from 30 MHz on.
    const Case cases[] = {
        {0, 10000000, 0x300, "01 00 02 00 80 04 00 07 03 08"},
        {2, 10000000, 0x500, "01 00 02 00 80 04 00 07 05 08"},
        {4, 10700000, 0x700, "01 00 02 00 80 04 00 07 07 08"},
        {1, 30000000, 0x400, "01 00 02 00 80 04 00 07 04 0C"},  // from 30 MHz: bit 0x04
        {7, 10000000, 0, "01 00 02 00 80 04 00 07 00 08"},      // unknown: code 0
        {-1, 10000000, 0, "01 00 02 00 80 04 00 07 00 08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        ClearEvents();
        // Mode word and tuning frequency come first because the packet is built and sent inside
        // SelectPathCode: they decide its first and its last byte.
        record.Current().SetPacketModeWord(kModeTuned);
        record.Current().SetTuningFreq(c.tuning_freq_hz);
        preselector.SelectPathCode(c.selection);
        EXPECT_EQ(preselector.PathCode(), c.path_code);
        EXPECT_THAT(Events(), ElementsAre(std::string("SetRu3D ") + c.packet));
        // The sent record is brought up to date as well, so a later commit does not find the path
        // packet changed.
        EXPECT_EQ(record.Sent(), record.Current());
    }
}

}  // namespace
}  // namespace zum::hardware::testing
