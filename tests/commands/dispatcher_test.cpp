#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include "commands/fake_peer.h"

namespace zum::commands {
namespace {

using testing::FakePeer;

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest() {
        last_client.SetText("No client");
        table.Register(6, [this](CommandRequest& r) {
            ++calls;
            r.ReplyTagEcho();
        });
        table.Register(0x8001, [](CommandRequest& r) { r.ReplyZeroByte(); });
        table.Register(7, [](CommandRequest& r) { r.ReplyZeroByte(); });
    }

    void Dispatch(FakePeer& peer, uint32_t code, std::vector<uint8_t> payload,
                  bool main_slot = true) {
        dispatcher.DispatchCommand(main_slot, peer, code, payload);
    }

    platform::Console console{platform::Console::Mode::kCapture};
    CommandTable table;
    link::LastClientRecord last_client;
    Dispatcher dispatcher{table, last_client, console};
    int calls = 0;
};

TEST_F(DispatcherTest, CodesWithoutBit15SetTheLastClientEvenWhenUnknown) {
    FakePeer peer("192.168.1.20", 0x1401A8C0);
    Dispatch(peer, 13, {});  // not in the table
    EXPECT_TRUE(peer.replies.empty());
    EXPECT_STREQ(last_client.LastClientText, "192.168.1.20");
    EXPECT_EQ(last_client.LastClientAddress, 0x1401A8C0u);
}

TEST_F(DispatcherTest, CodesWithBit15LeaveTheLastClient) {
    FakePeer peer;
    for (uint32_t code : {0x8000u, 0x8001u}) Dispatch(peer, code, {});
    EXPECT_STREQ(last_client.LastClientText, "No client");
    EXPECT_EQ(last_client.LastClientAddress, 0u);
    ASSERT_EQ(peer.replies.size(), 1u);  // 0x8000 is unknown, 0x8001 answers
    EXPECT_EQ(peer.replies[0].code, 0x8001u);
}

TEST_F(DispatcherTest, UnknownCodesAreIgnored) {
    FakePeer peer;
    for (uint32_t code : {0u, 13u, 22u, 25u, 31u, 34u, 36u, 37u, 41u, 51u, 53u, 127u, 132u,
                          0x7FFFu, 0x8002u, 0x10001u, 0xFFFFFFFFu})
        Dispatch(peer, code, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_TRUE(peer.replies.empty());
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(DispatcherTest, ListedCodeWithoutHandlerIsAcceptedSilently) {
    FakePeer peer;
    Dispatch(peer, 9, {});  // CmdReadResults: its group is not built here
    EXPECT_TRUE(peer.replies.empty());
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(DispatcherTest, ShortRequestIsIgnoredWithOneConsoleLine) {
    FakePeer peer("10.0.0.7", 0x0700000A);
    Dispatch(peer, 6, std::vector<uint8_t>(26, 0));  // needs 27
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(peer.replies.empty());
    EXPECT_EQ(console.Captured(), "CmdSetSweepTable: request of 26 bytes is shorter than 27, ignored\n");
    EXPECT_STREQ(last_client.LastClientText, "10.0.0.7");  // like an unknown code

    Dispatch(peer, 6, std::vector<uint8_t>(27, 0x42));
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, std::vector<uint8_t>{0x42});
}

TEST_F(DispatcherTest, ReplyGoesToThePeerTheRequestCameFrom) {
    FakePeer main_peer("10.0.0.1", 1), aux_peer("10.0.0.2", 2);
    Dispatch(aux_peer, 6, std::vector<uint8_t>(27, 0x11), false);
    EXPECT_TRUE(main_peer.replies.empty());
    ASSERT_EQ(aux_peer.replies.size(), 1u);
    EXPECT_EQ(aux_peer.replies[0].code, 6u);
}

TEST(CommandTableTest, ListsEveryProtocolCodeAndNothingElse) {
    CommandTable table;
    const std::vector<uint32_t> expected = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,  11,  12, 14,
                                            15, 16, 17, 18, 19, 20, 21, 26, 27, 28,  29,  30, 32,
                                            33, 35, 38, 39, 40, 52, 128, 129, 130, 131, 0x8001,
                                            0x8010};
    EXPECT_EQ(table.Codes(), expected);
    EXPECT_FALSE(table.Register(13, [](CommandRequest&) {}));
}

}  // namespace
}  // namespace zum::commands
