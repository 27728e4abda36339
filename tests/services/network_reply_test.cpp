// The system service's network answer parsed into the network record, and the record's
// wire bytes.
#include "services/network_reply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace zum::services {
namespace {

using platform::Console;
using ::testing::ElementsAre;

NetworkRecord Parse(const std::string& text, NetworkRecord record, Console& console) {
    std::array<char, 256> buffer{};  // the reply buffer: zero behind the text
    std::copy(text.begin(), text.end(), buffer.begin());
    ParseNetworkReply(buffer, record, console);
    return record;
}

// A record with every field set, to see what a parse changes and what it keeps.
NetworkRecord Before(uint8_t no_gateway) {
    return {{9, 9, 9, 9}, {255, 255, 0, 0}, {9, 9, 0, 1}, no_gateway, 1};
}

TEST(NetworkReplyTest, AnswersGiveTheirRecords) {
    struct Case {
        const char* reply;
        uint8_t no_gateway_before;
        NetworkRecord expected;
    };
    const Case cases[] = {
        {"1;1;10.0.0.2;255.0.0.0;10.0.0.1",
         1,
         {{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1}},
        {"1;0;10.0.0.2;255.0.0.0", 0, {{10, 0, 0, 2}, {255, 0, 0, 0}, {}, 1, 1}},
        // Not available: the addresses are cleared, NoGateway stays as it was.
        {"0", 0, {{}, {}, {}, 0, 0}},
        {"0", 1, {{}, {}, {}, 1, 0}},
        {"", 1, {{}, {}, {}, 1, 0}},
        // Field 1 may end at a blank; the first octet may end at a blank.
        {"1 ;1;192 .168.1.10;255.255.255.0;192.168.1.1",
         1,
         {{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1}, 0, 1}},
        // Only the first character of fields 1 and 2 counts.
        {"10;1x;1.2.3.4;255.255.255.252;1.2.3.5",
         1,
         {{1, 2, 3, 4}, {255, 255, 255, 252}, {1, 2, 3, 5}, 0, 1}},
        // A short answer: missing fields and parts are empty and convert to 0.
        {"1;1;10.0.0.2", 1, {{10, 0, 0, 2}, {}, {}, 0, 1}},
        {"1;1;10.0", 1, {{10, 0, 0, 0}, {}, {}, 0, 1}},
        // Each part keeps its low 8 bits, as a C conversion gives it.
        {"1;0;256.-1.300.7x;255.255.255.0", 0, {{0, 255, 44, 7}, {255, 255, 255, 0}, {}, 1, 1}},
    };
    for (const Case& c : cases) {
        Console console(Console::Mode::kCapture);
        EXPECT_EQ(Parse(c.reply, Before(c.no_gateway_before), console), c.expected) << c.reply;
        EXPECT_EQ(console.Captured(), "") << c.reply;
    }
}

// An address text of 32 characters or more is cut to the 31 its buffer holds, with one
// console line; what is left is parsed.
TEST(NetworkReplyTest, OverlongFieldIsCutToItsBuffer) {
    Console console(Console::Mode::kCapture);
    const std::string padded_address = "10.1.2.3" + std::string(30, ' ');     // 38 characters
    const std::string long_mask = "255.255.255.000000000000000000000000000";  // 39, cut: 0
    const NetworkRecord record =
        Parse("1;1;" + padded_address + ";" + long_mask + ";10.1.2.1", Before(1), console);
    EXPECT_THAT(record.Address, ElementsAre(10, 1, 2, 3));
    EXPECT_THAT(record.Mask, ElementsAre(255, 255, 255, 0));
    EXPECT_THAT(record.Gateway, ElementsAre(10, 1, 2, 1));
    EXPECT_EQ(console.Captured(),
              "Network reply field of 38 characters cut to 31\n"
              "Network reply field of 39 characters cut to 31\n");
}

// An empty reply (no bytes at all, not even a buffer) reads as "no settings".
TEST(NetworkReplyTest, EmptyReplyClearsTheRecord) {
    platform::Console console(platform::Console::Mode::kCapture);
    NetworkRecord record{{10, 0, 0, 2}, {255, 0, 0, 0}, {10, 0, 0, 1}, 0, 1};
    ParseNetworkReply(std::span<const char>(), record, console);
    EXPECT_EQ(record, (NetworkRecord{{}, {}, {}, 0, 0}));
    EXPECT_EQ(console.Captured(), "");
}

TEST(NetworkRecordTest, WireBytesInFieldOrder) {
    const NetworkRecord record{{192, 168, 1, 10}, {255, 255, 255, 0}, {192, 168, 1, 1}, 0, 1};
    const NetworkRecordBytes bytes = EncodeNetworkRecord(record);
    EXPECT_THAT(bytes, ElementsAre(192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1, 0, 1));
    EXPECT_EQ(DecodeNetworkRecord(bytes), record);
}

}  // namespace
}  // namespace zum::services
