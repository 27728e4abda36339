// The default hardware description of a new settings database describes the simulated
// receiver: loaded the way the server loads it, every number the two share must agree, or
// a tone would not read its own level on a fresh installation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "sim/receiver_constants.h"
#include "sim/receiver_path.h"
#include "sim/sim_front_end.h"
#include "store/cal_bands.h"
#include "store/database_factory.h"
#include "store/settings_store.h"

namespace zum::sim {
namespace {

class SeedConsistency : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        database_ = store::OpenDefaultHardwareDatabase(error);
        ASSERT_NE(database_, nullptr) << error;
        store_ = std::make_unique<store::SettingsStore>(*database_, console_);
        store_->LoadAllSettings();
    }

    platform::Console console_{platform::Console::Mode::kCapture};
    std::unique_ptr<store::Database> database_;
    std::unique_ptr<store::SettingsStore> store_;
};

TEST_F(SeedConsistency, LevelOffsetAndCalibrationTablesUndoTheNominalGains) {
    EXPECT_EQ(store_->Params().LevelOffset, static_cast<float>(kFullScaleLevelDbuv));
    struct Table {
        store::CalTableId id;
        float correction_db;  // gives back what the attenuator took or the preamplifier added
    };
    const Table tables[] = {
        {store::CalTableId::k0dB, 0.0f},
        {store::CalTableId::k10dB, static_cast<float>(kAttenuationByCodeDb[2])},
        {store::CalTableId::k20dB, static_cast<float>(kAttenuationByCodeDb[1])},
        {store::CalTableId::k30dB, static_cast<float>(kAttenuationByCodeDb[0])},
        {store::CalTableId::kPre, static_cast<float>(-kPreamplifierGainDb)},
    };
    for (const Table& table : tables) {
        const store::CalTable& cal = store_->CalTableOf(table.id);
        for (int band = 0; band < store::kCalBandCount; ++band) {
            const int bins = band == 0 ? 3009 : band <= 6 ? 1669 : 211;
            const float* row = cal.Row(band);
            for (int i = 0; i < bins; ++i)
                ASSERT_EQ(row[i], table.correction_db)
                    << "table " << static_cast<int>(table.id) << " band " << band << " bin " << i;
        }
    }
}

TEST_F(SeedConsistency, EveryPlanRowTunesTheSimulatedConverterToItsFrequency) {
    const store::FreqPlanTable& plan = store_->FreqPlan();
    ASSERT_GT(plan.count, 0);
    for (int r = 0; r < plan.count; ++r) {
        const store::FreqPlanRecord& row = plan.rows[static_cast<size_t>(r)];
        SCOPED_TRACE(row.FreqIn);
        EXPECT_EQ(row.Offset, kConversionGainDb);
        EXPECT_EQ(static_cast<double>(row.FreqIF1), kFirstIfHz);
        EXPECT_EQ(static_cast<double>(row.FreqOL2), kSecondLoHz);
        EXPECT_EQ(row.FreqIF2, row.FreqIF1 - row.FreqOL2);
        EXPECT_EQ(row.FreqOL1, row.FreqIn + row.FreqIF1);  // LO above: turned over
        EXPECT_EQ(row.SWAP_IQ, 1);

        // The synthesizer words the server shifts for this row, and the port-0 byte it writes
        // (preamplifier off), as the simulated front end would decode them.
        FrontEndAnalogState state;
        state.synth_reference_latch = static_cast<uint32_t>(row.ADF4106_R) * 4u;
        state.synth_n_latch = static_cast<uint32_t>(row.ADF4106_B) * 256u +
                              static_cast<uint32_t>(row.ADF4106_A) * 4u + 1u;
        state.synth_function_latch = 2u + (row.ADF4106_pol == 1 ? 0x80u : 0u) +
                                     static_cast<uint32_t>(row.ADF4106_Mux) * 16u +
                                     (static_cast<uint32_t>(row.ADF4106_P) << 22);
        state.synth_latches_written = 0x07;
        uint8_t port0 = row.EN_LO2 == 1   ? 0xE6
                        : row.EN_LO2 == 2 ? 0xEA
                        : row.EN_LO2 == 3 ? 0xEE
                                          : 0xE2;
        if (row.EN_300 == 1) {
            port0 &= 0xDF;
        } else if (row.EN_LO2 == 2) {
            port0 &= 0xBF;
        }
        state.expander_outputs = port0;
        state.expander_port1_outputs = 0x60;
        EXPECT_EQ(DecodeSynthesizer(state).output_hz, static_cast<double>(row.FreqOL1));

        DigitiserRegisters registers;
        registers.conversion_path = true;
        registers.filter_control = 0x30;  // 0 dB
        const ReceiverPath path(registers, &state, 0.0, 1.0);
        ASSERT_TRUE(path.Live());
        EXPECT_EQ(path.GainDb(static_cast<double>(row.FreqIn)), 0.0);
        EXPECT_EQ(path.AdcFrequencyHz(static_cast<double>(row.FreqIn)),
                  static_cast<double>(row.FreqIF2));
    }
}

TEST_F(SeedConsistency, SamplingRangesUseTheBoxsClocks) {
    ASSERT_FALSE(store_->SamplingRanges().empty());
    for (const store::SamplingFreqRange& range : store_->SamplingRanges()) {
        SCOPED_TRACE(range.FreqStop);
        ASSERT_GE(range.SampFreqIdx, 0);
        ASSERT_LT(static_cast<size_t>(range.SampFreqIdx), kAdcClockByIndexHz.size());
        EXPECT_EQ(static_cast<double>(range.SampFreqVal),
                  kAdcClockByIndexHz[static_cast<size_t>(range.SampFreqIdx)]);
    }
    // The last range covers every NCO frequency the server tunes: 30 MHz on the direct input
    // and the plan's IF.
    EXPECT_GT(store_->SamplingRanges().back().FreqStop, kConversionPathStartHz);
}

TEST_F(SeedConsistency, TrackingCalibrationFollowsTheDds) {
    ASSERT_FALSE(store_->TrackingCal().empty());
    for (const store::TrackingCalPoint& point : store_->TrackingCal()) {
        SCOPED_TRACE(point.CalibFreq);
        EXPECT_NEAR(point.CalibLevel,
                    DdsLevelDbuv(static_cast<double>(point.CalibFreq),
                                 static_cast<uint16_t>(point.CalibRefLevel)),
                    0.001);
    }
}

}  // namespace
}  // namespace zum::sim
