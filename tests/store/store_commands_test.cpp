// The store's commands through their handlers, with a peer that records the replies.
#include "commands/store_commands.h"

#include <gtest/gtest.h>

#include "commands/fake_peer.h"
#include "commands/status_command.h"
#include "common/byte_order.h"
#include "store_test_support.h"

namespace zum::testing {
namespace {

using commands::CommandRequest;

// Records, at the moment of each reply, whether EngineMutex was free and what the store held.
class ProbingPeer : public FakePeer {
  public:
    ProbingPeer(std::mutex& mutex, const store::SettingsStore& store,
                const MutexProbeDatabase& database, const platform::Console& console,
                const std::string& path)
        : mutex_(mutex), store_(store), database_(database), console_(console), path_(path) {}
    int SendReply(uint32_t code, std::span<const uint8_t> payload) override {
        mutex_free_at_reply.push_back(!HeldElsewhere(mutex_));
        tracking_points_at_reply = store_.TrackingCal().size();
        stored_rows_at_reply = RawRows(path_, "SELECT * FROM tblTrackingCalibration").size();
        connections_at_reply = database_.held + database_.free;
        console_at_reply = console_.Captured();
        return FakePeer::SendReply(code, payload);
    }
    std::vector<bool> mutex_free_at_reply;
    size_t tracking_points_at_reply = 0;
    size_t stored_rows_at_reply = 0;
    int connections_at_reply = 0;
    std::string console_at_reply;

  private:
    std::mutex& mutex_;
    const store::SettingsStore& store_;
    const MutexProbeDatabase& database_;
    const platform::Console& console_;
    std::string path_;
};

std::vector<uint8_t> TrackingRequest(uint8_t tag, int32_t n,
                                     const std::vector<store::TrackingCalPoint>& points) {
    std::vector<uint8_t> payload;
    LeWriter out(payload);
    out.U8(tag);
    out.U8(0);
    out.U8(0);
    out.U8(0);
    out.I32(n);
    for (const auto& p : points) {
        out.U64(p.CalibFreq);
        out.F32(p.CalibLevel);
        out.I32(p.CalibRefLevel);
    }
    return payload;
}

class StoreCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = dir_.File("zum7700.db");
        std::string error;
        ASSERT_TRUE(
            store::CreateSqliteDatabaseFile(path_, store::DatabaseContents::kSchemaAndSeed, error))
            << error;
        store_.LoadAllSettings();
        console_.ClearCaptured();
        database_.held = database_.free = 0;
    }

    std::vector<FakePeer::Reply> Run(void (commands::StoreCommands::*handler)(CommandRequest&),
                                     uint32_t code, const std::vector<uint8_t>& payload) {
        CommandRequest request(true, peer_, code, payload);
        (group_.*handler)(request);
        return peer_.replies;
    }

    TempDir dir_;
    std::string path_;
    platform::Console console_{platform::Console::Mode::kCapture};
    std::mutex engine_mutex_;
    store::SqliteDatabase sqlite_{dir_.File("zum7700.db")};
    MutexProbeDatabase database_{sqlite_, engine_mutex_};
    store::SettingsStore store_{database_, console_};
    store::OperationOutcomes outcomes_;
    commands::StoreCommands group_{store_, outcomes_, engine_mutex_, console_};
    ProbingPeer peer_{engine_mutex_, store_, database_, console_, dir_.File("zum7700.db")};
};

TEST_F(StoreCommandsTest, ReadTrackingCalRepliesCountAndPoints) {
    const auto replies = Run(&commands::StoreCommands::ReadTrackingCal, 17, {});
    ASSERT_EQ(replies.size(), 1u);
    const auto& reply = replies[0].payload;
    EXPECT_EQ(replies[0].code, 17u);
    ASSERT_EQ(reply.size(), 4u + 9 * 16);
    EXPECT_EQ(LoadLeI32(reply.data()), 9);
    EXPECT_EQ(LoadLe64(reply.data() + 4), 9000u);
    EXPECT_EQ(LoadLeF32(reply.data() + 12), 90.0f);
    EXPECT_EQ(LoadLeI32(reply.data() + 16), 8192);
    EXPECT_EQ(LoadLe64(reply.data() + 4 + 8 * 16), 30000000u);
}

TEST_F(StoreCommandsTest, SetTrackingCalKeepsTheRequestOrderAndLeavesTheStore) {
    const std::vector<store::TrackingCalPoint> points = {{2000, 2.0f, 2}, {1000, 1.0f, 1}};
    const auto replies =
        Run(&commands::StoreCommands::SetTrackingCal, 19, TrackingRequest(0xA5, 2, points));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, std::vector<uint8_t>{0xA5});
    EXPECT_EQ(peer_.tracking_points_at_reply, 2u);  // replied after the copy
    ASSERT_EQ(store_.TrackingCal().size(), 2u);
    EXPECT_EQ(store_.TrackingCal()[0].CalibFreq, 2000u);
    EXPECT_EQ(RawRows(path_, "SELECT * FROM tblTrackingCalibration").size(), 9u);

    // Command 17 answers with the same count and points the request carried.
    const auto request = TrackingRequest(0, 2, points);
    const auto read = Run(&commands::StoreCommands::ReadTrackingCal, 17, {});
    EXPECT_EQ(read[1].payload, std::vector<uint8_t>(request.begin() + 4, request.end()));
}

TEST_F(StoreCommandsTest, StoreTrackingCalRepliesAfterTheDatabaseWorkWithTheTableAscending) {
    const std::vector<store::TrackingCalPoint> points = {{3000, 3.0f, 3}, {1000, 1.0f, 1}};
    const auto replies =
        Run(&commands::StoreCommands::StoreTrackingCal, 18, TrackingRequest(7, 2, points));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, std::vector<uint8_t>{7});
    EXPECT_EQ(peer_.stored_rows_at_reply, 2u);
    EXPECT_EQ(store_.TrackingCal()[0].CalibFreq, 1000u);
    EXPECT_EQ(store_.TrackingCal()[1].CalibFreq, 3000u);
    // The database work runs without EngineMutex; only the swap of the table holds it.
    EXPECT_EQ(database_.held, 0);
    EXPECT_GT(database_.free, 0);
    EXPECT_EQ(peer_.mutex_free_at_reply, std::vector<bool>{true});
    const auto outcome = outcomes_.Latest(store::OperationKind::kTrackingCalStore);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
    EXPECT_EQ(outcome->sequence, 1u);
}

TEST_F(StoreCommandsTest, MalformedPointCountHasNoEffectAndNoReply) {
    const std::vector<store::TrackingCalPoint> one = {{1000, 1.0f, 1}};
    const struct {
        const char* what;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"negative count", TrackingRequest(1, -1, one)},
        {"count past the payload", TrackingRequest(1, 2, one)},
        {"huge count", TrackingRequest(1, 0x7FFFFFFF, one)},
        {"no count", {1, 0, 0, 0, 2, 0}},
    };
    for (const auto& c : cases) {
        Run(&commands::StoreCommands::SetTrackingCal, 19, c.payload);
        Run(&commands::StoreCommands::StoreTrackingCal, 18, c.payload);
        EXPECT_TRUE(peer_.replies.empty()) << c.what;
        EXPECT_EQ(store_.TrackingCal().size(), 9u) << c.what;
        EXPECT_EQ(RawRows(path_, "SELECT * FROM tblTrackingCalibration").size(), 9u) << c.what;
    }
    EXPECT_EQ(database_.held + database_.free, 0);
}

TEST_F(StoreCommandsTest, ZeroPointsEmptyTheTable) {
    const auto replies =
        Run(&commands::StoreCommands::StoreTrackingCal, 18, TrackingRequest(3, 0, {}));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(store_.TrackingCal().empty());
    EXPECT_TRUE(RawRows(path_, "SELECT * FROM tblTrackingCalibration").empty());
}

TEST_F(StoreCommandsTest, ReloadTakesEditsUnderEngineMutexAndRepliesAfterwards) {
    ASSERT_TRUE(RawSql(path_,
                       "UPDATE TabFreqUFE SET Offset = 1.5 WHERE FreqIn = 30000000;"
                       "DELETE FROM tblPreselBands WHERE FreqStop > 30000000;"
                       "UPDATE tblGeneralParam SET ParamValue = 42 WHERE IdSw = 2;"));
    store_.SetTrackingCal({});
    const auto replies = Run(&commands::StoreCommands::ReloadSettings, 20, {});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, std::vector<uint8_t>{0});
    EXPECT_EQ(store_.FreqPlan().rows[0].Offset, 1.5);
    EXPECT_EQ(store_.PreselBands().size(), 7u);
    EXPECT_EQ(store_.TrackingCal().size(), 9u);
    EXPECT_EQ(store_.Params().ClientInt2, 42);
    // Every load, each band of every correction table, read without EngineMutex; the
    // fresh tables are swapped in under it.
    EXPECT_GT(database_.free, 300);
    EXPECT_EQ(database_.held, 0);
    EXPECT_EQ(peer_.mutex_free_at_reply, std::vector<bool>{true});
    const auto outcome = outcomes_.Latest(store::OperationKind::kReloadSettings);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);
}

TEST_F(StoreCommandsTest, ReadPreselBandsRepliesCountAndLimits) {
    auto replies = Run(&commands::StoreCommands::ReadPreselBands, 29, {});
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies[0].payload.size(), 4u + 11 * 8);
    EXPECT_EQ(LoadLeI32(replies[0].payload.data()), 11);
    EXPECT_EQ(LoadLe64(replies[0].payload.data() + 4), 150000u);
    EXPECT_EQ(LoadLe64(replies[0].payload.data() + 4 + 10 * 8), 300000000u);

    ASSERT_TRUE(RawSql(path_, "DELETE FROM tblPreselBands;"));
    store_.DiscardTrackingAndPreselBands();
    store_.LoadPreselBands();
    replies = Run(&commands::StoreCommands::ReadPreselBands, 29, {});
    EXPECT_EQ(replies[1].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
}

std::vector<uint8_t> CopyRequest(uint64_t copy_hz, uint64_t from_hz, uint64_t to_hz,
                                 uint8_t selector) {
    std::vector<uint8_t> payload = {0x5A, 0, 0, 0};
    LeWriter out(payload);
    out.U64(copy_hz);
    out.U64(from_hz);
    out.U64(to_hz);
    out.U8(selector);
    return payload;
}

TEST_F(StoreCommandsTest, CopyCalSectionRepliesFirstThenCopiesInTheSelectedTable) {
    ASSERT_TRUE(RawSql(path_, "UPDATE tblCal_20dB SET CalLevel = 7 WHERE CalFftSlice = 8;"));
    const auto replies = Run(&commands::StoreCommands::CopyCalSection, 52,
                             CopyRequest(37000000, 40000000, 50000000, 2));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, std::vector<uint8_t>{0x5A});
    // The reply went before anything was printed or touched.
    EXPECT_EQ(peer_.connections_at_reply, 0);
    EXPECT_EQ(peer_.console_at_reply, "");
    EXPECT_EQ(store_.CurrentCalTable(), store::CalTableId::k20dB);
    EXPECT_EQ(console_.Captured(),
              "\nCopy Cal cmd\nCopy: 37000000\nFrom 40000000\nTo 50000000\n"
              "Wait for... 40000000\nWait for... 45000000\n");
    // Bands 9 and 10 now hold band 8's corrections, re-indexed to their own frequencies.
    EXPECT_EQ(
        RawRows(path_, "SELECT DISTINCT CalLevel FROM tblCal_20dB WHERE CalFftSlice IN (9, 10)"),
        std::vector<std::string>{"7.0"});
    EXPECT_EQ(RawRows(path_, "SELECT MIN(CalFreq) FROM tblCal_20dB WHERE CalFftSlice = 10"),
              std::vector<std::string>{"45000000"});
    EXPECT_EQ(RawRows(path_, "SELECT DISTINCT CalLevel FROM tblCal_0dB WHERE CalFftSlice = 9"),
              std::vector<std::string>{"0.0"});
    EXPECT_GT(database_.held, 0);
    EXPECT_EQ(database_.free, 0);
}

TEST_F(StoreCommandsTest, ShortCopyRequestIsIgnored) {
    auto payload = CopyRequest(1, 2, 3, 0);
    payload.pop_back();
    EXPECT_TRUE(Run(&commands::StoreCommands::CopyCalSection, 52, payload).empty());
    EXPECT_EQ(store_.CurrentCalTable(), std::nullopt);
}

// The status reply: flags, outcomes and problems little-endian with their lengths; a text
// longer than the bound is cut before a character, never inside one.
TEST(StatusCommandTest, ReplyLayoutAndBoundedTexts) {
    commands::ServerStatus status;
    status.running_on_defaults = true;
    std::string long_reason(commands::kMaxStatusTextBytes - 1, 'x');
    long_reason += "\xC3\xA9 and more";  // a two-byte character across the bound
    status.outcomes.push_back(
        {store::OperationKind::kCopyCalSection, {0x0A0B0C0D, false, long_reason}});
    status.problems = {"Not working: COM1"};
    const std::vector<uint8_t> reply = commands::EncodeServerStatus(status);

    std::vector<uint8_t> expected = {1, 1, 3, 0x0D, 0x0C, 0x0B, 0x0A, 0};
    LeWriter out(expected);
    out.U16(static_cast<uint16_t>(commands::kMaxStatusTextBytes - 1));
    out.Bytes(long_reason.data(), commands::kMaxStatusTextBytes - 1);
    out.U8(1);
    out.U16(17);
    out.Bytes("Not working: COM1", 17);
    EXPECT_EQ(reply, expected);
    EXPECT_EQ(commands::EncodeServerStatus({}), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(StoreCommandsWithoutDatabaseTest, CommandsStillReply) {
    TempDir dir;
    platform::Console console(platform::Console::Mode::kCapture);
    store::SqliteDatabase missing(dir.File("none/zum7700.db"));
    store::SettingsStore s(missing, console);
    std::mutex engine_mutex;
    store::OperationOutcomes outcomes;
    commands::StoreCommands group(s, outcomes, engine_mutex, console);
    FakePeer peer;
    const std::vector<uint8_t> none;
    CommandRequest reload(true, peer, 20, none);
    group.ReloadSettings(reload);
    CommandRequest read(true, peer, 17, none);
    group.ReadTrackingCal(read);
    const auto store_request = TrackingRequest(9, 1, {{1000, 1.0f, 1}});
    CommandRequest store_points(true, peer, 18, store_request);
    group.StoreTrackingCal(store_points);
    ASSERT_EQ(peer.replies.size(), 3u);
    EXPECT_EQ(peer.replies[0].payload, std::vector<uint8_t>{0});
    EXPECT_EQ(peer.replies[1].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(peer.replies[2].payload, std::vector<uint8_t>{9});
    // The replies keep their shapes; the outcomes say what happened, and memory keeps what
    // it had (nothing: no load ever succeeded).
    EXPECT_TRUE(s.TrackingCal().empty());
    EXPECT_TRUE(s.RunningOnDefaults());
    for (const auto kind :
         {store::OperationKind::kReloadSettings, store::OperationKind::kTrackingCalStore}) {
        const auto outcome = outcomes.Latest(kind);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->ok);
        EXPECT_NE(outcome->reason.find("unable to open database file"), std::string::npos)
            << outcome->reason;
    }
}

}  // namespace
}  // namespace zum::testing
