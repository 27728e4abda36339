// The address-configuration commands for a network record, and what keeps outside input
// out of them.
#include "services/address_command.h"

#include <gtest/gtest.h>

#include <string>

namespace zum::services {
namespace {

TEST(AddressCommandTest, NoGatewaySetsAddressAndMaskAndRemovesTheDefaultRoute) {
    const NetworkRecord record{{192, 168, 1, 10}, {255, 255, 255, 0}, {7, 7, 7, 7}, 1, 0};
    ASSERT_EQ(RefuseNetworkRecord(record), std::nullopt);  // the gateway is not used
    EXPECT_EQ(
        AddressCommands(record, "eth0", AddressTool::kIp),
        (std::vector<CommandLine>{
            {"ip", "-4", "address", "flush", "dev", "eth0"},
            {"ip", "-4", "address", "add", "192.168.1.10/24", "broadcast", "+", "dev", "eth0"},
            {"ip", "-4", "route", "flush", "exact", "0.0.0.0/0", "dev", "eth0"},
        }));
}

TEST(AddressCommandTest, GatewayAddsTheDefaultRouteWithMetricOne) {
    const NetworkRecord record{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1};
    ASSERT_EQ(RefuseNetworkRecord(record), std::nullopt);
    const std::vector<CommandLine> commands = AddressCommands(record, "enp3s0", AddressTool::kIp);
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(CommandText(commands[1]), "ip -4 address add 10.0.0.2/8 broadcast + dev enp3s0");
    EXPECT_EQ(CommandText(commands[3]), "ip -4 route add default via 10.0.0.1 dev enp3s0 metric 1");
    // A point-to-point subnet has no broadcast address.
    const NetworkRecord narrow{{10, 0, 0, 2}, {255, 255, 255, 254}, {10, 0, 0, 3}, 0, 1};
    ASSERT_EQ(RefuseNetworkRecord(narrow), std::nullopt);
    EXPECT_EQ(CommandText(AddressCommands(narrow, "eth0", AddressTool::kIp)[1]),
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
        EXPECT_TRUE(IsAdapterName(name, AddressTool::kIp)) << name;
    for (const char* name : {"", "-f", "..", ".", "eth0 up", "eth0;reboot", "a/b", "eth\n0",
                             "x234567890123456", "\"Local Area Connection\"", "$(id)"})
        EXPECT_FALSE(IsAdapterName(name, AddressTool::kIp)) << name;
}

// On Windows each variant is one netsh command with the adapter's name, blanks and all, as
// one argument; the console line shows that argument in quotes.
TEST(AddressCommandTest, NetshSetsAddressMaskAndGatewayInOneCommand) {
    const NetworkRecord gateway{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1};
    const std::vector<CommandLine> with_gateway =
        AddressCommands(gateway, "Local Area Connection", AddressTool::kNetsh);
    EXPECT_EQ(with_gateway, (std::vector<CommandLine>{{"netsh", "interface", "ipv4", "set",
                                                       "address", "Local Area Connection", "static",
                                                       "10.0.0.2", "255.0.0.0", "10.0.0.1", "1"}}));
    EXPECT_EQ(CommandText(with_gateway.front()),
              "netsh interface ipv4 set address \"Local Area Connection\" static 10.0.0.2 "
              "255.0.0.0 10.0.0.1 1");

    // Without a gateway the gateway argument is "none", whatever the record's octets.
    const NetworkRecord no_gateway{{192, 168, 1, 10}, {255, 255, 255, 0}, {7, 7, 7, 7}, 1, 0};
    EXPECT_EQ(AddressCommands(no_gateway, "Ethernet", AddressTool::kNetsh),
              (std::vector<CommandLine>{{"netsh", "interface", "ipv4", "set", "address", "Ethernet",
                                         "static", "192.168.1.10", "255.255.255.0", "none", "0"}}));
    EXPECT_STREQ(AddressProgram(AddressTool::kNetsh), "netsh");
    EXPECT_STREQ(AddressProgram(AddressTool::kIp), "ip");
}

TEST(AddressCommandTest, WindowsAdapterNamesMayHaveBlanksButNoQuotesOrControls) {
    for (const char* name : {"Local Area Connection", "Ethernet", "Ethernet 2", "LAN-Verbindung",
                             "vEthernet (Default Switch)", "Local Area Connection* 1", "eth0"})
        EXPECT_TRUE(IsAdapterName(name, AddressTool::kNetsh)) << name;
    EXPECT_TRUE(IsAdapterName(std::string(255, 'a'), AddressTool::kNetsh));
    for (const std::string& name :
         {std::string(), std::string(256, 'a'), std::string("\"Local Area Connection\""),
          std::string("Eth\"ernet"), std::string("name=Ethernet"), std::string("Ether\tnet"),
          std::string("Ether\nnet"), std::string("Ether\0net", 9), std::string(" Ethernet"),
          std::string("Ethernet "), std::string("-Ethernet"), std::string("/Ethernet"),
          std::string("R\xc3\xa9seau")})
        EXPECT_FALSE(IsAdapterName(name, AddressTool::kNetsh)) << name;
}

}  // namespace
}  // namespace zum::services
