#include "link/address_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zum::link {
namespace {

TEST(AllowedNetwork, ReadsAddressesAndPrefixesAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool valid;
        uint32_t network;
        uint32_t mask;
    };
    const Case cases[] = {
        {"192.168.1.0/24", true, 0xC0A80100, 0xFFFFFF00},
        {"192.168.1.77/24", true, 0xC0A80100, 0xFFFFFF00},  // host bits ignored
        {"10.0.0.7", true, 0x0A000007, 0xFFFFFFFF},         // one address
        {"0.0.0.0/0", true, 0, 0},                          // everyone, said explicitly
        {"255.255.255.255/32", true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"", false, 0, 0},
        {"192.168.1", false, 0, 0},
        {"192.168.1.256", false, 0, 0},
        {"192.168.1.0/33", false, 0, 0},
        {"192.168.1.0/", false, 0, 0},
        {"192.168.1.0/24 ", false, 0, 0},
        {"-1.0.0.0", false, 0, 0},
        {"host.example", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto network = ParseAllowedNetwork(c.text, problem);
        ASSERT_EQ(network.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(network->network, c.network);
            EXPECT_EQ(network->mask, c.mask);
        } else {
            EXPECT_NE(problem.find(c.text), std::string::npos) << problem;
        }
    }
}

TEST(AddressFilter, EmptyListServesEveryoneOtherwiseOnlyTheListedNetworks) {
    const uint8_t local[4] = {127, 0, 0, 1};
    const uint8_t lab[4] = {192, 168, 1, 20};
    const uint8_t outside[4] = {192, 168, 2, 20};
    const std::vector<std::string> none;
    const std::vector<std::string> lab_only = {"192.168.1.0/24"};
    const std::vector<std::string> unreadable = {"192.168.1.0/24x"};
    const std::vector<std::string> both = {"garbage", "127.0.0.1"};

    EXPECT_TRUE(AddressFilter(none).Allows(outside));
    EXPECT_TRUE(AddressFilter(lab_only).Allows(lab));
    EXPECT_FALSE(AddressFilter(lab_only).Allows(outside));
    EXPECT_FALSE(AddressFilter(lab_only).Allows(local));
    // A list of nothing readable refuses everyone rather than falling back to no list.
    EXPECT_FALSE(AddressFilter(unreadable).Allows(lab));
    EXPECT_TRUE(AddressFilter(both).Allows(local));
    EXPECT_FALSE(AddressFilter(both).Allows(lab));
}

}  // namespace
}  // namespace zum::link
