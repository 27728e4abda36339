// A measurement configuration the server has no memory for, on a whole server: the engine's
// measurement buffers are refused ("Not Enough Mem!"), the server ends the run, and zumctl's
// sweep and calibration stop at once with the server's refusal and a non-zero exit instead
// of waiting for results that never come.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/zumctl_run.h"
#include "common/server_fixture.h"
#include "engine/aligned_buffer.h"

namespace zum::testing {
namespace {

using client::testing::ZumctlAt;
using client::testing::ZumctlRun;

// Has no memory for the measurement buffers.
class RefusingAllocator final : public engine::BufferAllocator {
  public:
    void* Allocate(size_t) override { return nullptr; }
};

class AllocationRefusal : public ::testing::Test {
  protected:
    void SetUp() override {
        fixture_.environment.settings.sim.paced = false;
        fixture_.environment.buffer_allocator = &allocator_;
        ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured();
    }

    ZumctlRun Run(const std::vector<std::string>& args) { return ZumctlAt(fixture_.Port(), args); }

    RefusingAllocator allocator_;
    ServerFixture fixture_;
};

TEST_F(AllocationRefusal, SweepAndCalibrationEndWithTheRefusal) {
    // A long wait allowed: the refusal has to end the sweep, not the client's patience.
    const ZumctlRun sweep = Run({"sweep", "--freq", "40000000", "--meas-time-ms", "20", "--poll-ms",
                                 "5", "--max-wait-ms", "600000"});
    EXPECT_EQ(sweep.status, 1);
    EXPECT_NE(sweep.err.find("zumctl: the server ended the sweep after 0 of 1 entries without "
                             "measuring the rest"),
              std::string::npos)
        << sweep.err;
    EXPECT_TRUE(fixture_.console.WaitFor("Not Enough Mem!\n", std::chrono::seconds(60)));

    const ZumctlRun calibrate = Run({"calibrate", "--freq", "40000000"});
    EXPECT_NE(calibrate.status, 0);
    EXPECT_NE(calibrate.err.find("the server ended slice 1 of 1 after 0 of 211 bins"),
              std::string::npos)
        << calibrate.err;
}

}  // namespace
}  // namespace zum::testing
