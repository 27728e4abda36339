// The store's commands over real loopback TCP: a whole server in-process on the simulated
// receiver with its own database file (created and seeded at start-up), driven by the
// client library. What a command leaves in the database is read from the file; what it
// leaves in memory is read from the server's store once the server has stopped, so the test
// thread never reads a table the server's main thread may be writing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/client.h"
#include "common/byte_order.h"
#include "common/server_fixture.h"
#include "link/frame_codec.h"
#include "platform/client_socket.h"
#include "store/store_test_support.h"

namespace zum::testing {
namespace {

using client::Client;
using client::ClientOptions;
using client::TrackingCalPoint;

// Generous: the reload reads every correction table, and the machine may be slow.
constexpr uint32_t kTimeoutMs = 60000;

// The tracking points of the default hardware description.
const std::vector<TrackingCalPoint> kSeededPoints = {
    {9000, 90.0f, 8192},       {150000, 90.0f, 8192},     {1000000, 90.0f, 8192},
    {5000000, 89.997f, 8192},  {10000000, 89.989f, 8192}, {15000000, 89.976f, 8192},
    {20000000, 89.958f, 8192}, {25000000, 89.934f, 8192}, {30000000, 89.905f, 8192},
};

class StoreCommandsOverTcp : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(fixture_.Start()) << fixture_.console.Captured(); }

    ClientOptions Options() const {
        ClientOptions options;
        options.port = fixture_.Port();
        options.connect_timeout_ms = kTimeoutMs;
        options.reply_timeout_ms = kTimeoutMs;
        return options;
    }

    std::vector<TrackingCalPoint> ReadPoints(Client& client) {
        const auto points = client.ReadTrackingCal();
        EXPECT_TRUE(points.ok()) << points.error().text;
        return points.ok() ? *points : std::vector<TrackingCalPoint>{};
    }

    std::vector<std::string> Rows(const std::string& sql) const {
        return RawRows(fixture_.environment.settings.database.path, sql);
    }

    ServerFixture fixture_;
};

TEST_F(StoreCommandsOverTcp, SeededPointsAndBandsAfterStartUp) {
    Client client(Options());
    EXPECT_EQ(ReadPoints(client), kSeededPoints);
    const auto bands = client.ReadPreselBands();
    ASSERT_TRUE(bands.ok()) << bands.error().text;
    EXPECT_EQ(*bands,
              (std::vector<uint64_t>{150000, 5000000, 10000000, 15000000, 20000000, 25000000,
                                     30000000, 80000000, 160000000, 250000000, 300000000}));
}

TEST_F(StoreCommandsOverTcp, SetKeepsTheRequestOrderAndLeavesTheDatabase) {
    Client client(Options());
    const std::vector<TrackingCalPoint> points = {
        {3000000, 3.0f, 3}, {1000000, 1.0f, -1}, {2000000, 2.5f, 0x2000}};
    const auto echoed = client.SetTrackingCal(points);
    ASSERT_TRUE(echoed.ok()) << echoed.error().text;
    EXPECT_EQ(*echoed, 'Z');
    EXPECT_EQ(ReadPoints(client), points);

    // Nothing was stored: a reload brings back the database's points.
    const auto reloaded = client.ReloadSettings();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().text;
    EXPECT_EQ(ReadPoints(client), kSeededPoints);
}

TEST_F(StoreCommandsOverTcp, StoredPointsComeBackAscendingAndSurviveAReload) {
    Client client(Options());
    const std::vector<TrackingCalPoint> descending = {
        {30000000, 89.0f, 8000}, {10000000, 88.5f, 8100}, {9000, 87.25f, -5}};
    const std::vector<TrackingCalPoint> ascending = {descending[2], descending[1], descending[0]};
    const auto echoed = client.StoreTrackingCal(descending);
    ASSERT_TRUE(echoed.ok()) << echoed.error().text;
    EXPECT_EQ(ReadPoints(client), ascending);  // read back from the database, ordered
    EXPECT_EQ(Rows("SELECT CalibFreq FROM tblTrackingCalibration ORDER BY CalibFreq"),
              (std::vector<std::string>{"9000", "10000000", "30000000"}));

    const auto reloaded = client.ReloadSettings();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().text;
    EXPECT_EQ(ReadPoints(client), ascending);
}

// A request frame as a client sends it.
std::vector<uint8_t> Frame(uint32_t code, std::vector<uint8_t> payload) {
    return link::EncodeRequest(code, payload);
}

// Reads one whole frame from `socket`; its code and payload, or code 0 when none came.
link::ParsedFrame ReadOneFrame(platform::ClientSocket& socket, std::vector<uint8_t>& bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    bytes.clear();
    for (;;) {
        const auto parsed = link::ParseFrame(bytes, link::EmptyPayloadChecksum::kZero);
        if (parsed.status != link::ParseStatus::kNeedMore) return parsed;
        uint8_t byte = 0;  // one byte at a time: only this frame's bytes are taken
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return link::ParsedFrame{};
        const auto received = socket.ReceiveSome({&byte, 1}, static_cast<uint32_t>(left.count()));
        if (received.outcome != platform::SocketOutcome::kOk) return link::ParsedFrame{};
        bytes.push_back(byte);
    }
}

// Malformed store requests must not clear the stored points. Each one is followed on the
// same connection by an echo with its own tag: the server handles the frames in order, so
// the first reply that comes is the echo's when, and only when, the store request got none.
TEST_F(StoreCommandsOverTcp, MalformedStoreRequestGetsNoReplyAndKeepsThePoints) {
    std::vector<uint8_t> one_point_short = {'M', 0, 0, 0};
    LeWriter<std::vector<uint8_t>> out(one_point_short);
    out.I32(3);  // three points announced, two sent
    for (int i = 0; i < 2; ++i) {
        out.U64(1000);
        out.F32(1.0f);
        out.I32(1);
    }
    std::vector<uint8_t> negative = {'M', 0, 0, 0};
    LeWriter<std::vector<uint8_t>>(negative).I32(-1);
    const std::vector<uint8_t> short_request = {'M', 0, 0, 0, 0, 0};  // no whole count

    platform::ClientSocket socket;
    ASSERT_EQ(socket.Connect("127.0.0.1", fixture_.Port(), kTimeoutMs).outcome,
              platform::SocketOutcome::kOk);
    uint8_t tag = 'a';
    for (const auto& request : {one_point_short, negative, short_request}) {
        SCOPED_TRACE(tag);
        std::vector<uint8_t> bytes = Frame(18, request);
        const auto echo = Frame(129, {tag, 0, 0, 0});
        bytes.insert(bytes.end(), echo.begin(), echo.end());
        ASSERT_EQ(socket.SendAll(bytes, kTimeoutMs).outcome, platform::SocketOutcome::kOk);
        std::vector<uint8_t> reply;
        const auto frame = ReadOneFrame(socket, reply);
        ASSERT_EQ(frame.status, link::ParseStatus::kComplete);
        EXPECT_EQ(frame.code, 129u);
        EXPECT_EQ(std::vector<uint8_t>(frame.payload.begin(), frame.payload.end()),
                  std::vector<uint8_t>{tag});
        ++tag;
    }
    socket.Close();

    Client client(Options());
    EXPECT_EQ(ReadPoints(client), kSeededPoints);
    const auto reloaded = client.ReloadSettings();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().text;
    EXPECT_EQ(ReadPoints(client), kSeededPoints);  // the database kept them too
    EXPECT_EQ(Rows("SELECT CalibFreq FROM tblTrackingCalibration").size(), kSeededPoints.size());
}

// Band 8 (35 to 40 MHz, 211 points of the VHF grid) copied over bands 2 and 3 (5 to 15 MHz,
// 1669 points each) of the 10 dB table: afterwards both hold 211 points from their own
// first frequency on, 24 kHz apart, and the bands around them are as they were.
TEST_F(StoreCommandsOverTcp, CopyReplacesTheBandsInTheChosenTable) {
    Client client(Options());
    const auto accepted =
        client.CopyCalSection(37000000, 5000000, 15000000, client::CalTableSelector::k10dB);
    ASSERT_TRUE(accepted.ok()) << accepted.error().text;
    EXPECT_EQ(*accepted, 'Z');
    // Handled after the copy has ended; it reads the copied bands into memory.
    const auto reloaded = client.ReloadSettings();
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().text;
    client.Close();

    for (int band : {2, 3}) {
        SCOPED_TRACE(band);
        const auto freqs =
            Rows("SELECT CalFreq FROM tblCal_10dB WHERE CalFftSlice=" + std::to_string(band) +
                 " ORDER BY ID");
        ASSERT_EQ(freqs.size(), 211u);
        const uint64_t first_hz = band == 2 ? 4998000 : 9999000;
        for (size_t j = 0; j < freqs.size(); ++j)
            ASSERT_EQ(freqs[j], std::to_string(first_hz + 24000 * j)) << "point " << j;
    }
    EXPECT_EQ(Rows("SELECT ID FROM tblCal_10dB WHERE CalFftSlice=1").size(), 1669u);
    EXPECT_EQ(Rows("SELECT ID FROM tblCal_10dB WHERE CalFftSlice=4").size(), 1669u);
    EXPECT_EQ(Rows("SELECT ID FROM tblCal_0dB WHERE CalFftSlice=2").size(), 1669u);

    const std::string log = fixture_.console.Captured();
    EXPECT_NE(log.find("\nCopy Cal cmd\nCopy: 37000000\nFrom 5000000\nTo 15000000\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Wait for... 5000000\n"), std::string::npos);
    EXPECT_NE(log.find("Wait for... 10000000\n"), std::string::npos);

    fixture_.Stop();  // the server's tables are read only once its main thread has ended
    const store::CalTable& table = fixture_.server->Store().CalTableOf(store::CalTableId::k10dB);
    for (int band : {2, 3}) {
        SCOPED_TRACE(band);
        EXPECT_EQ(table.Row(band)[0], 10.0f);
        EXPECT_EQ(table.Row(band)[210], 10.0f);
        EXPECT_EQ(table.Row(band)[211], 0.0f);  // the band holds 211 points now, not 1669
    }
    EXPECT_EQ(table.Row(1)[1668], 10.0f);
    EXPECT_EQ(table.Row(4)[1668], 10.0f);
}

}  // namespace
}  // namespace zum::testing
