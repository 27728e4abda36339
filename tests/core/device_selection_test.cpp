// The sim-or-real choice of the front end and the digitiser: "sim" builds the simulated
// device, anything else loads the real device's library (a missing one is reported once and
// answers as no device).
#include "core/device_selection.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "sim/scene.h"

namespace zum::core {
namespace {

TEST(FrontEndSelection, SimOrLibraryPath) {
    platform::Console console(platform::Console::Mode::kCapture);
    const SelectedFrontEnd sim = SelectFrontEnd("sim", console);
    ASSERT_NE(sim.device, nullptr);
    EXPECT_EQ(sim.simulated, sim.device.get());

    const SelectedFrontEnd real = SelectFrontEnd("/nonexistent/libd2xx.so", console);
    ASSERT_NE(real.device, nullptr);
    EXPECT_EQ(real.simulated, nullptr);
    EXPECT_EQ(console.Captured().rfind("Front-end library /nonexistent/libd2xx.so: ", 0), 0u);
    uint32_t count = 5;
    EXPECT_NE(real.device->FT_ListDevices(&count, nullptr, hardware::kFtListNumberOnly),
              hardware::kFtOk);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(console.Count("\n"), 1u);
}

TEST(AcquisitionSelection, TheSettingSelectsTheDriver) {
    platform::Console console(platform::Console::Mode::kCapture);
    sim::Scene scene;
    const SelectedAcquisition simulated =
        SelectAcquisitionDriver("sim", {.paced = false}, &scene, nullptr, console);
    ASSERT_NE(simulated.simulated, nullptr);
    EXPECT_EQ(simulated.driver.get(), simulated.simulated);
    EXPECT_EQ(console.Captured(), "");

    const SelectedAcquisition library =
        SelectAcquisitionDriver("/nonexistent/acquisition.so", {}, &scene, nullptr, console);
    EXPECT_EQ(library.simulated, nullptr);
    ASSERT_NE(library.driver, nullptr);
    EXPECT_TRUE(console.Captured().starts_with("Acquisition library /nonexistent/acquisition.so"));
    char name[16];
    char model[16];
    int format = 0;
    EXPECT_FALSE(library.driver->InitHW(name, model, &format));
}

}  // namespace
}  // namespace zum::core
