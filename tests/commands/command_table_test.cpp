// The command table against the request decoders: every code's minimum request length must
// hold every field its handler's decoder reads, and no more than a minimal request carries.
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "protocol/parameter_requests.h"
#include "protocol/sweep_requests.h"

namespace zum::commands {
namespace {

using protocol::CommandCode;
using Decodes = std::function<bool(std::span<const uint8_t>)>;

template <typename Decoder>
Decodes Wrap(Decoder decoder) {
    return [decoder](std::span<const uint8_t> payload) { return decoder(payload).has_value(); };
}

// The decoder each handler reads its request with; a code not listed reads no parameters.
std::map<CommandCode, Decodes> HandlerDecoders() {
    using namespace protocol;
    const Decodes byte_value = Wrap(DecodeSingleValue<uint8_t>);
    const Decodes float_value = Wrap(DecodeSingleValue<float>);
    return {
        {CommandCode::kSetSweepTable, Wrap(DecodeSweepTable)},
        {CommandCode::kSetTrGenFreqReg, Wrap(DecodeTrGenFreqReg)},
        {CommandCode::kSetTrGenFreqLev, Wrap(DecodeTrGenFreqLev)},
        {CommandCode::kStoreTrackingCal, Wrap(DecodeTrackingCal)},
        {CommandCode::kSetTrackingCal, Wrap(DecodeTrackingCal)},
        {CommandCode::kSetCalSweepTable, Wrap(DecodeCalSweepTable)},
        {CommandCode::kSelectPath, byte_value},
        {CommandCode::kSetNcoOffset, Wrap(DecodeSingleValue<int32_t>)},
        {CommandCode::kSetNco, Wrap(DecodeSingleValue<uint64_t>)},
        {CommandCode::kSetOscilloscopeThr, float_value},
        {CommandCode::kCopyCalSection, Wrap(DecodeCopyCalSection)},
        {CommandCode::kRecording, byte_value},
        // The echo reads the tag's first byte.
        {CommandCode::kEcho,
         [](std::span<const uint8_t> payload) {
             PayloadReader in(payload);
             in.Get(EchoLayout::TagByte);
             return !in.Short();
         }},
        {CommandCode::kSetAgcMode, byte_value},
        {CommandCode::kSetAudioValue, float_value},
    };
}

TEST(CommandTable, EveryMinimumHoldsWhatItsHandlerReadsAndNoMore) {
    const CommandTable table;
    const auto decoders = HandlerDecoders();
    for (const uint32_t code : table.Codes()) {
        const CommandEntry* entry = table.Find(code);
        ASSERT_NE(entry, nullptr);
        const auto decoder = decoders.find(static_cast<CommandCode>(code));
        if (decoder == decoders.end()) {
            EXPECT_EQ(entry->min_request_bytes, 0u) << entry->name << " reads no parameters";
            continue;
        }
        // A request of exactly the minimum, zero-filled (counts of 0), must decode; one byte
        // less must not, or the table lets through requests the handler refuses.
        const std::vector<uint8_t> minimal(entry->min_request_bytes, 0);
        EXPECT_TRUE(decoder->second(minimal))
            << entry->name << ": its decoder reads past the minimum of " << entry->min_request_bytes
            << " bytes";
        ASSERT_GT(minimal.size(), 0u) << entry->name;
        EXPECT_FALSE(decoder->second(std::span(minimal).first(minimal.size() - 1)))
            << entry->name << ": its minimum is longer than what its decoder reads";
    }
}

TEST(CommandTable, ListsEveryProtocolCodeUnderItsName) {
    CommandTable table;
    std::vector<uint32_t> codes;
    for (const auto& listing : protocol::Commands()) codes.push_back(protocol::Wire(listing.code));
    EXPECT_EQ(table.Codes(), codes);
    const struct {
        uint32_t code;
        const char* name;
        size_t min_bytes;
    } spot_checks[] = {{6, "CmdSetSweepTable", 27},
                       {26, "CmdSetCalSweepTable", 30},
                       {129, "CmdEcho", 1},
                       {0x8001, "CmdGetLastClient", 0},
                       {0x8010, "CmdGetServerStatus", 0}};
    for (const auto& c : spot_checks) {
        const CommandEntry* entry = table.Find(c.code);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_STREQ(entry->name, c.name);
        EXPECT_EQ(entry->min_request_bytes, c.min_bytes) << c.name;
    }
    EXPECT_FALSE(table.Register(13, [](CommandRequest&) {}));  // not a protocol code
}

}  // namespace
}  // namespace zum::commands
