// The adapter on its own, against a recording board: which bit mode sends writes to the MPSSE
// engine, the CBUS mask's two nibbles, and which pins FT_GetBitMode reads in each mode.
#include "sim/sim_ftdi_adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zum::sim {
namespace {

using hardware::kFtBitModeCbusBitBang;
using hardware::kFtBitModeMpsse;
using hardware::kFtBitModeReset;
using hardware::kFtOk;

class RecordingBoard final : public SimDataBusWiring, public SimCbusWiring {
  public:
    void DriveDataBus(const SimDataBusDrive& drive) override { data_bus.push_back(drive); }
    uint8_t DataBusLevels() const override { return 0x5A; }
    void DriveCbus(uint8_t direction, uint8_t value) override {
        cbus.push_back({direction, value});
    }
    uint8_t CbusLevels() const override { return 0x09; }

    std::vector<SimDataBusDrive> data_bus;
    std::vector<std::vector<uint8_t>> cbus;
};

class FtdiAdapterTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(adapter_.Open(0, &handle_), kFtOk); }

    uint32_t WriteAndCountAnswers(std::vector<uint8_t> bytes) {
        uint32_t written = 0;
        EXPECT_EQ(
            adapter_.Write(handle_, bytes.data(), static_cast<uint32_t>(bytes.size()), &written),
            kFtOk);
        EXPECT_EQ(written, bytes.size());
        uint32_t waiting = 0;
        EXPECT_EQ(adapter_.GetQueueStatus(handle_, &waiting), kFtOk);
        std::vector<uint8_t> answers(waiting);
        uint32_t read = 0;
        EXPECT_EQ(adapter_.Read(handle_, answers.data(), waiting, &read), kFtOk);
        return read;
    }

    uint8_t Pins() {
        uint8_t pins = 0;
        EXPECT_EQ(adapter_.GetBitMode(handle_, &pins), kFtOk);
        return pins;
    }

    RecordingBoard board_;
    SimFtdiAdapter adapter_{board_, board_};
    hardware::FtHandle handle_ = nullptr;
};

TEST_F(FtdiAdapterTest, BitModesRouteWritesAndPinReads) {
    // Power-on mode: writes are taken and reach nothing; the data bus pins are read.
    EXPECT_EQ(WriteAndCountAnswers({0xAA}), 0u);
    EXPECT_TRUE(board_.data_bus.empty());
    EXPECT_EQ(Pins(), 0x5A);

    // CBUS bit-bang: the mask's high nibble is the directions, the low nibble the levels; the
    // data bus is released and FT_GetBitMode reads the CBUS pins.
    ASSERT_EQ(adapter_.SetBitMode(handle_, 0x75, kFtBitModeCbusBitBang), kFtOk);
    EXPECT_EQ(board_.cbus, (std::vector<std::vector<uint8_t>>{{0x7, 0x5}}));
    ASSERT_EQ(board_.data_bus.size(), 1u);
    EXPECT_EQ(board_.data_bus.back().direction, 0x00);
    EXPECT_EQ(Pins(), 0x09);
    EXPECT_EQ(WriteAndCountAnswers({0xAA}), 0u);

    // MPSSE: writes reach the engine and its answers the receive queue.
    ASSERT_EQ(adapter_.SetBitMode(handle_, 0x00, kFtBitModeMpsse), kFtOk);
    EXPECT_EQ(WriteAndCountAnswers({0xAA}), 2u);
    EXPECT_EQ(Pins(), 0x5A);
    EXPECT_EQ(adapter_.MpsseSetup().bad_commands, 1u);

    // Another mode leaves the CBUS pins as they were.
    ASSERT_EQ(adapter_.SetBitMode(handle_, 0xF0, kFtBitModeReset), kFtOk);
    EXPECT_EQ(board_.cbus.size(), 1u);
    EXPECT_EQ(WriteAndCountAnswers({0xAA}), 0u);

    EXPECT_EQ(adapter_.CallCount(FtFunction::kGetBitMode), 3u);
    EXPECT_EQ(adapter_.CallCount(FtFunction::kSetBitMode), 3u);
}

}  // namespace
}  // namespace zum::sim
