#include "core/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zum::core {
namespace {

using platform::Console;

TEST(SettingsTest, DefaultsRunTheSimulatorOnTheEmbeddedDatabase) {
    Console console(Console::Mode::kCapture);
    const ServerSettings s = ParseSettings("", "test.toml", console);
    EXPECT_EQ(s.database.backend, "sqlite");
    EXPECT_EQ(s.database.path, "zum7700.db");
    EXPECT_EQ(s.database.user_id, "GjEPN3528Fgwf");
    EXPECT_EQ(s.database.password, "");
    EXPECT_EQ(s.hardware.acquisition, "sim");
    EXPECT_EQ(s.hardware.frontend, "sim");
    EXPECT_EQ(s.SerialDevice(1), "sim");
    EXPECT_EQ(s.SerialDevice(3), "");
    EXPECT_EQ(s.pipe_path, "sim");
    EXPECT_EQ(s.network_adapter, "");
    EXPECT_TRUE(s.network_allow.empty());  // every client is served
    EXPECT_EQ(s.sim.scene, "");
    EXPECT_TRUE(s.sim.paced);
    EXPECT_EQ(console.Captured(), "");
}

TEST(SettingsTest, EveryKeyIsRead) {
    Console console(Console::Mode::kCapture);
    const ServerSettings s = ParseSettings(R"(
[database]
backend = "odbc"
path = "other.db"
driver = "Some Driver"
data_source = "PC\\INSTANCE"
user_id = "operator"
password = "secret"
[hardware]
acquisition = "/opt/lib/acq.so"
frontend = "/opt/lib/d2xx.so"
[serial]
COM1 = "/dev/ttyS0"
COM7 = "sim"
[pipe]
path = "/run/sysparams.sock"
[network]
adapter = "eth1"
[sim]
scene = "scene.toml"
paced = false
)",
                                           "test.toml", console);
    EXPECT_EQ(console.Captured(), "");
    EXPECT_EQ(s.database.backend, "odbc");
    EXPECT_EQ(s.database.path, "other.db");
    EXPECT_EQ(s.database.driver, "Some Driver");
    EXPECT_EQ(s.database.data_source, "PC\\INSTANCE");
    EXPECT_EQ(s.database.user_id, "operator");
    EXPECT_EQ(s.database.password, "secret");
    EXPECT_EQ(s.hardware.acquisition, "/opt/lib/acq.so");
    EXPECT_EQ(s.hardware.frontend, "/opt/lib/d2xx.so");
    EXPECT_EQ(s.SerialDevice(1), "/dev/ttyS0");
    EXPECT_EQ(s.SerialDevice(7), "sim");
    EXPECT_EQ(s.pipe_path, "/run/sysparams.sock");
    EXPECT_EQ(s.network_adapter, "eth1");
    EXPECT_EQ(s.sim.scene, "scene.toml");
    EXPECT_FALSE(s.sim.paced);
}

TEST(SettingsTest, UnknownKeysAndWrongTypesAreReportedAndDefaulted) {
    Console console(Console::Mode::kCapture);
    const ServerSettings s = ParseSettings(R"(
extra = 1
[database]
path = 5
colour = "red"
backend = "oracle"
[serial]
COM1 = 3
LPT1 = "x"
[sim]
paced = "yes"
[network]
adapter = "eth0"
)",
                                           "t.toml", console);
    EXPECT_EQ(s.database.path, "zum7700.db");
    EXPECT_EQ(s.database.backend, "sqlite");
    EXPECT_EQ(s.SerialDevice(1), "sim");
    EXPECT_TRUE(s.sim.paced);
    EXPECT_EQ(s.network_adapter, "eth0");  // the good keys still count
    const std::string log = console.Captured();
    for (const char* line : {
             "Settings: unknown key extra in t.toml is ignored\n",
             "Settings: database.path in t.toml must be text; the default is used\n",
             "Settings: unknown key database.colour in t.toml is ignored\n",
             "Settings: database.backend in t.toml must be \"sqlite\" or \"odbc\"; the default is used\n",
             "Settings: serial.COM1 in t.toml must be text; the default is used\n",
             "Settings: unknown key serial.LPT1 in t.toml is ignored\n",
             "Settings: sim.paced in t.toml must be true or false; the default is used\n",
         })
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
}

// The allow-list: readable entries as given; a mistake is reported and stays in the list as
// an entry that matches no client, so that it never widens the list to everyone.
TEST(SettingsTest, AllowListEntriesAndTheirMistakes) {
    struct Case {
        const char* value;
        std::vector<std::string> allow;
        const char* line;  // the console line, empty when none
    };
    const Case cases[] = {
        {R"(["192.168.1.0/24", "10.0.0.7"])", {"192.168.1.0/24", "10.0.0.7"}, ""},
        {R"([])", {}, ""},
        {R"("127.0.0.1/32")", {"127.0.0.1/32"}, ""},
        {R"(["192.168.1.0/24", "lab-pc"])",
         {"192.168.1.0/24", "lab-pc"},
         "Settings: network.allow in test.toml: \"lab-pc\" is not an IPv4 address or network; "
         "the entry matches no client\n"},
        {R"(["10.0.0.0/40"])",
         {"10.0.0.0/40"},
         "Settings: network.allow in test.toml: \"10.0.0.0/40\" has no prefix length 0 to 32 "
         "after its '/'; the entry matches no client\n"},
        {R"(24)",
         {""},
         "Settings: network.allow in test.toml must be a list of networks such as "
         "\"192.168.1.0/24\"; no client is served until it is one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Console console(Console::Mode::kCapture);
        const ServerSettings s =
            ParseSettings(std::string("[network]\nallow = ") + c.value + "\n", "test.toml", console);
        EXPECT_EQ(s.network_allow, c.allow);
        EXPECT_EQ(console.Captured(), c.line);
    }
}

TEST(SettingsTest, MalformedFileGivesDefaultsAndOneLine) {
    Console console(Console::Mode::kCapture);
    const ServerSettings s = ParseSettings("[database\npath = 'x'", "bad.toml", console);
    EXPECT_EQ(s.database.path, "zum7700.db");
    EXPECT_EQ(console.Count("\n"), 1u);
    EXPECT_EQ(console.Captured().rfind("Settings: bad.toml line 1: ", 0), 0u) << console.Captured();
}

TEST(SettingsTest, LoadFindsTheFileAndThePasswordVariableWins) {
    const auto dir = std::filesystem::temp_directory_path() / "zum_settings_test";
    std::filesystem::create_directories(dir);
    const auto file = dir / "custom.toml";
    std::ofstream(file) << "[database]\npassword = \"from-file\"\npath = \"x.db\"\n";
    Console console(Console::Mode::kCapture);

    ServerSettings s = LoadSettings(file.string(), std::nullopt, console);
    EXPECT_EQ(s.database.path, "x.db");
    EXPECT_EQ(s.database.password, "from-file");
    s = LoadSettings(file.string(), std::string("from-env"), console);
    EXPECT_EQ(s.database.password, "from-env");
    EXPECT_EQ(console.Captured().find("from-"), std::string::npos);  // never printed

    s = LoadSettings((dir / "missing.toml").string(), std::nullopt, console);
    EXPECT_EQ(s.database.path, "zum7700.db");
    EXPECT_NE(console.Captured().find("cannot open"), std::string::npos);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zum::core
