// The digitiser's acquisition on the stream clock, without threads or a clock: which blocks
// have begun by a given time, where each sits on the stream, and which a FIFO of a given
// depth keeps when nothing is taken.
#include "sim/acquisition_fifo.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "hardware/acquisition_driver.h"

namespace zum::sim {
namespace {

constexpr uint64_t kBlock = hardware::kSamplesPerBlock;
constexpr double kHighRate = 6.144e6;
constexpr double kLowRate = 192.0e3;

BlockSettings HighRate() {
    return {};
}
BlockSettings LowRate() {
    BlockSettings settings;
    settings.registers.mode_byte0 = 0x08;
    return settings;
}

TEST(AcquisitionFifo, ANonConsumerKeepsTheNewestBlocksThatFit) {
    // Nothing taken from stream time 0 to `now_ms` with a FIFO of four blocks (8 ms). A block
    // is kept while what has been digitised and not taken is at most the depth.
    struct Case {
        double now_ms;
        uint64_t lost;
        uint64_t oldest;  // sequence of the oldest block kept
        size_t kept;
    };
    const Case cases[] = {
        {7.0, 0, 0, 4},                 // blocks 0 to 2 and half of 3
        {8.0, 0, 0, 5},                 // exactly four blocks digitised, block 4 just begun
        {8.5, 1, 1, 4},                 // a quarter of block 4 more than fits: block 0 goes
        {600000.0, 299996, 299996, 5},  // ten minutes: blocks 299996 to 299999 and block 300000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now_ms);
        AcquisitionFifo fifo(kHighRate, kLowRate, 4 * kBlock);
        bool marker = true;
        EXPECT_EQ(fifo.AcquireUntil(c.now_ms / 1000.0, HighRate(), marker), c.lost);
        EXPECT_FALSE(marker);  // block 0 took it (or it was lost with block 0)
        EXPECT_EQ(fifo.BlocksLost(), c.lost);
        ASSERT_NE(fifo.Oldest(), nullptr);
        const AcquiredBlock& oldest = *fifo.Oldest();
        EXPECT_EQ(oldest.sequence, c.oldest);
        EXPECT_EQ(oldest.marker, c.oldest == 0);
        EXPECT_DOUBLE_EQ(oldest.start_s, 0.002 * static_cast<double>(c.oldest));
        EXPECT_EQ(oldest.noise_index, c.oldest * kBlock);
        size_t kept = 0;
        while (!fifo.Empty()) {
            EXPECT_EQ(fifo.TakeOldest().sequence, c.oldest + kept);
            ++kept;
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(AcquisitionFifo, EachBlockLastsAtTheRateInForceWhenItBegan) {
    AcquisitionFifo fifo(kHighRate, kLowRate, uint64_t{1} << 22);
    bool marker = false;
    fifo.AcquireUntil(0.001, HighRate(), marker);  // block 0 at 0, 2 ms
    fifo.AcquireUntil(0.001, LowRate(), marker);   // changed inside block 0: no new block
    fifo.AcquireUntil(0.070, LowRate(), marker);   // block 1 at 2 ms, 64 ms; block 2 at 66 ms
    marker = true;
    fifo.AcquireUntil(0.070, HighRate(), marker);      // marker and rate for the next block
    fifo.AcquireUntil(0.1300001, HighRate(), marker);  // block 3 at 130 ms, 2 ms
    struct Expected {
        double start_s;
        double end_s;
        bool marker;
    };
    const Expected expected[] = {
        {0.0, 0.002, false}, {0.002, 0.066, false}, {0.066, 0.130, false}, {0.130, 0.132, true}};
    for (const Expected& e : expected) {
        ASSERT_FALSE(fifo.Empty());
        const AcquiredBlock block = fifo.TakeOldest();
        SCOPED_TRACE(block.sequence);
        EXPECT_NEAR(block.start_s, e.start_s, 1e-12);
        EXPECT_NEAR(block.EndS(), e.end_s, 1e-12);
        EXPECT_EQ(block.marker, e.marker);
        EXPECT_EQ(block.settings.registers.LowRate(), block.rate_hz == kLowRate);
    }
    EXPECT_TRUE(fifo.Empty());
    EXPECT_EQ(fifo.BlocksLost(), 0u);
}

}  // namespace
}  // namespace zum::sim
