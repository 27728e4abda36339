#include "commands/identification_commands.h"

#include <gtest/gtest.h>

#include <cstring>

#include "commands/dispatcher.h"
#include "commands/fake_peer.h"
#include "common/byte_order.h"

namespace zum::commands {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const char* s, bool with_zero = true) {
    Bytes out(s, s + std::strlen(s));
    if (with_zero) out.push_back(0);
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class IdentificationTest : public ::testing::Test {
protected:
    IdentificationTest() {
        std::memcpy(block, "SimDriver", 9);
        std::memcpy(block + 16, "1.12", 4);
        std::memcpy(info, "Sim info", 8);
        serial.fill(0);
        std::memcpy(serial.data(), "SN-42", 5);
    }

    IdentificationCommands Make() {
        IdentificationSources sources;
        sources.identification_block = block;
        sources.hardware_info_text = info;
        sources.serial_number = [this] {
            ++serial_queries;
            return serial;
        };
        return IdentificationCommands(std::move(sources), params, last_client);
    }

    char block[32] = {};
    char info[128] = {};
    std::array<uint8_t, 32> serial{};
    int serial_queries = 0;
    store::GeneralParams params;
    link::LastClientRecord last_client;
};

TEST_F(IdentificationTest, IdentityIsSixPartsInOrder) {
    std::memcpy(params.ModelName, "ZUM7700", 8);
    const auto commands = Make();
    const Bytes expected =
        Concat({Text("SimDriver"), Text("1.12"), Bytes(serial.begin(), serial.end()),
                Text("ZUM7700"), Text("ZUM7700 Server Version: 01.06"), Text("Sim info")});
    EXPECT_EQ(commands.IdentityReply(), expected);
    commands.IdentityReply();
    EXPECT_EQ(serial_queries, 2);  // asked afresh for every reply
}

TEST_F(IdentificationTest, EmptyTextsStillContributeTheirZeroByte) {
    std::memset(block, 0, sizeof block);
    std::memset(info, 0, sizeof info);
    serial.fill(0);
    const auto reply = Make().IdentityReply();
    // name 0, version 0, serial 32, model 0, server text + 0, info 0
    EXPECT_EQ(reply.size(), 1 + 1 + 32 + 1 + std::strlen("ZUM7700 Server Version: 01.06") + 1 + 1);
}

TEST_F(IdentificationTest, FullSixteenByteNameIsBoundedAndTerminated) {
    std::memset(block, 'N', 16);  // no terminator inside the name field
    const auto reply = Make().IdentityReply();
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 17), Concat({Bytes(16, 'N'), Bytes{0}}));
}

TEST_F(IdentificationTest, ParameterRepliesFromDefaults) {
    const auto commands = Make();
    EXPECT_EQ(commands.ByteParametersReply(), (Bytes{0, 0, 0, 0, 0}));

    const Bytes real = commands.RealParametersReply();
    ASSERT_EQ(real.size(), 40u);
    const double expected_real[5] = {30, 1, 30000000, 9000, 5000};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LoadLeF64(real.data() + 8 * i), expected_real[i]);

    const Bytes words = commands.WordParametersReply();
    ASSERT_EQ(words.size(), 30u);
    const uint16_t expected_words[15] = {1, 1200, 1200, 1, 1200, 1, 1200, 1200,
                                         1, 1200, 1, 1200, 1200, 1, 1200};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(LoadLe16(words.data() + 2 * i), expected_words[i]);
}

TEST_F(IdentificationTest, ByteParametersMapIdSw10ToMarker) {
    for (auto [value, expected] : {std::pair{1, 0x55}, {0, 0}, {2, 0}, {0x55, 0}}) {
        params.ClientBytes[4] = static_cast<uint8_t>(value);  // IdSw 10
        params.ClientBytes[0] = 7;                            // IdSw 6
        params.ClientBytes[3] = 9;                            // IdSw 9
        EXPECT_EQ(Make().ByteParametersReply(),
                  (Bytes{static_cast<uint8_t>(expected), 7, 0, 0, 9}))
            << "IdSw 10 = " << value;
    }
}

TEST_F(IdentificationTest, FixedTablesByteForByte) {
    const Bytes codes = IdentificationCommands::CodeListReply();
    const Bytes expected_codes = {1, 0, 2,  0, 3,  0, 4,  0, 5,  0, 6,  0, 7,  0, 8,  0,
                                  9, 0, 10, 0, 11, 0, 12, 0, 13, 0, 16, 0, 17, 0, 18, 0,
                                  19, 0, 20, 0, 21, 0, 24, 0, 25, 0, 26, 0, 28, 0};
    EXPECT_EQ(codes, expected_codes);

    const Bytes bins = IdentificationCommands::BinConfigurationsReply();
    const Bytes expected_bins = {
        0xC1, 0x0B, 0, 0, 0x00, 0x80, 0x3B, 0x42,  // 3009, 46.875
        0xC1, 0x0B, 0, 0, 0x00, 0x80, 0x3B, 0x42,  //
        0x85, 0x06, 0, 0, 0x00, 0x80, 0x3B, 0x45,  // 1669, 3000.0
        0x85, 0x06, 0, 0, 0x00, 0x80, 0x3B, 0x45,  //
        0xD3, 0x00, 0, 0, 0x00, 0x80, 0xBB, 0x46,  // 211, 24000.0
        0xD3, 0x00, 0, 0, 0x00, 0x80, 0xBB, 0x46};
    EXPECT_EQ(bins, expected_bins);
}

TEST_F(IdentificationTest, ModelInfoWithZum7700Is65Bytes) {
    std::memcpy(params.ModelName, "ZUM7700", 8);
    const Bytes reply = Make().ModelInfoReply();
    ASSERT_EQ(reply.size(), 65u);
    Bytes dates;
    LeWriter w(dates);
    for (int32_t v : {2012, 6, 12, 2013, 6, 12}) w.I32(v);
    EXPECT_EQ(reply, Concat({Text("ZUM7700"), Bytes(serial.begin(), serial.end()), dates,
                             Bytes{0}}));
}

TEST_F(IdentificationTest, FailedSerialQueryGivesZeros) {
    serial.fill(0);
    std::memcpy(params.ModelName, "M4260", 6);
    const Bytes reply = Make().ModelInfoReply();
    EXPECT_EQ(Bytes(reply.begin() + 6, reply.begin() + 38), Bytes(32, 0));
}

TEST_F(IdentificationTest, LastClientThroughTheDispatcher) {
    platform::Console console(platform::Console::Mode::kCapture);
    CommandTable table;
    last_client.SetText("No client");
    auto commands = Make();
    commands.Register(table);
    Dispatcher dispatcher(table, last_client, console);

    testing::FakePeer peer("10.0.0.5", 0x0500000A);
    dispatcher.DispatchCommand(true, peer, 0x8001, {});
    ASSERT_EQ(peer.replies.size(), 1u);
    EXPECT_EQ(peer.replies[0].payload, Text("No client", false));

    const Bytes tag = {'Z', 'C', 0, 0};
    dispatcher.DispatchCommand(true, peer, 5, tag);  // any command without bit 15
    dispatcher.DispatchCommand(true, peer, 0x8001, tag);
    EXPECT_EQ(peer.replies.back().payload, Text("10.0.0.5", false));
    EXPECT_EQ(peer.replies.back().code, 0x8001u);
}

}  // namespace
}  // namespace zum::commands
