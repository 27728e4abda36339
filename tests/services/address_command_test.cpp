// The address-configuration commands for a network record, and what keeps outside input
// out of them.
#include "services/address_command.h"

#include <gtest/gtest.h>

namespace zum::services {
namespace {

TEST(AddressCommandTest, NoGatewaySetsAddressAndMaskAndRemovesTheDefaultRoute) {
    const NetworkRecord record{{192, 168, 1, 10}, {255, 255, 255, 0}, {7, 7, 7, 7}, 1, 0};
    ASSERT_EQ(RefuseNetworkRecord(record), std::nullopt);  // the gateway is not used
    EXPECT_EQ(
        AddressCommands(record, "eth0"),
        (std::vector<CommandLine>{
            {"ip", "-4", "address", "flush", "dev", "eth0"},
            {"ip", "-4", "address", "add", "192.168.1.10/24", "broadcast", "+", "dev", "eth0"},
            {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth0"},
        }));
}

TEST(AddressCommandTest, GatewayAddsTheDefaultRouteWithMetricOne) {
    const NetworkRecord record{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1};
    ASSERT_EQ(RefuseNetworkRecord(record), std::nullopt);
    const std::vector<CommandLine> commands = AddressCommands(record, "enp3s0");
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(CommandText(commands[1]), "ip -4 address add 10.0.0.2/8 broadcast + dev enp3s0");
    EXPECT_EQ(CommandText(commands[3]), "ip -4 route add default via 10.0.0.1 dev enp3s0 metric 1");
    // A point-to-point subnet has no broadcast address.
    const NetworkRecord narrow{{10, 0, 0, 2}, {255, 255, 255, 254}, {10, 0, 0, 3}, 0, 1};
    ASSERT_EQ(RefuseNetworkRecord(narrow), std::nullopt);
    EXPECT_EQ(CommandText(AddressCommands(narrow, "eth0")[1]),
              "ip -4 address add 10.0.0.2/31 dev eth0");
}

TEST(AddressCommandTest, RecordsThatCannotBeAppliedAreRefused) {
    struct Case {
        NetworkRecord record;
        const char* reason;
    };
    const Case cases[] = {
        {{{0, 0, 0, 0}, {0, 0, 0, 0}, {}, 0, 0}, "address 0.0.0.0 is not a host address"},
        {{{127, 0, 0, 1}, {255, 0, 0, 0}, {}, 1, 1}, "address 127.0.0.1 is not a host address"},
        {{{224, 0, 0, 5}, {255, 255, 255, 0}, {}, 1, 1}, "address 224.0.0.5 is not a host address"},
        {{{255, 255, 255, 255}, {255, 255, 255, 0}, {}, 1, 1},
         "address 255.255.255.255 is not a host address"},
        {{{10, 0, 0, 2}, {255, 0, 255, 0}, {}, 1, 1}, "mask 255.0.255.0 is not a subnet mask"},
        {{{10, 0, 0, 2}, {0, 0, 0, 0}, {}, 1, 1}, "mask 0.0.0.0 is not a subnet mask"},
        {{{10, 0, 0, 2}, {0, 255, 255, 255}, {}, 1, 1}, "mask 0.255.255.255 is not a subnet mask"},
        {{{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 2, 1}, 0, 1},
         "gateway 192.168.2.1 is not a host in 192.168.1.10/24"},
        {{{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 10}, 0, 1},
         "gateway 192.168.1.10 is not a host in 192.168.1.10/24"},
        {{{192, 168, 1, 10}, {255, 255, 255, 0}, {0, 0, 0, 0}, 0, 1},
         "gateway 0.0.0.0 is not a host in 192.168.1.10/24"},
        {{{10, 0, 0, 2}, {255, 255, 255, 255}, {10, 0, 0, 1}, 0, 1},
         "gateway 10.0.0.1 is not a host in 10.0.0.2/32"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RefuseNetworkRecord(c.record).value_or("(accepted)"), c.reason);
    }
}

TEST(AddressCommandTest, OnlyInterfaceNamesStandAsTheAdapter) {
    for (const char* name : {"eth0", "enp0s31f6", "br-lan", "wlan0.100", "a_b", "x23456789012345"})
        EXPECT_TRUE(IsAdapterName(name)) << name;
    for (const char* name : {"", "-f", "..", ".", "eth0 up", "eth0;reboot", "a/b", "eth\n0",
                             "x234567890123456", "\"Local Area Connection\"", "$(id)"})
        EXPECT_FALSE(IsAdapterName(name)) << name;
}

}  // namespace
}  // namespace zum::services
