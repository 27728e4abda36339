// The Client against a fake server on loopback: what it sends, what it makes of good and
// broken replies, a server that never answers, one that hangs up, and a refused connection;
// the request layouts of the store's commands.
#include "client/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/command_codes.h"
#include "client/fake_server.h"
#include "common/byte_order.h"
#include "link/frame_codec.h"

namespace zum::client {
namespace {

using testing::FakeResponse;
using testing::FakeServer;
using testing::ReceivedRequest;
using testing::ReplyFrame;
using Bytes = std::vector<uint8_t>;

// Generous: only the time-out tests wait it out, and they use a short one of their own.
constexpr uint32_t kLongTimeoutMs = 20000;
constexpr uint32_t kShortTimeoutMs = 300;

ClientOptions OptionsFor(uint16_t port, uint32_t reply_timeout_ms = kLongTimeoutMs) {
    ClientOptions options;
    options.port = port;
    options.connect_timeout_ms = kLongTimeoutMs;
    options.reply_timeout_ms = reply_timeout_ms;
    return options;
}

std::string Where(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

TEST(Client, TypedCallsSendTheTagAndShareOneConnection) {
    FakeServer server(testing::SampleReplies);
    Client client(OptionsFor(server.Port()));

    const auto id = client.GetIdentity();
    ASSERT_TRUE(id.ok()) << id.error().text;
    EXPECT_EQ(id->name, "SimDigitiser");
    EXPECT_EQ(id->server_version, "ZUM7700 Server Version: 01.06");
    EXPECT_TRUE(client.GetByteParameters().ok());
    EXPECT_TRUE(client.GetRealParameters().ok());
    EXPECT_TRUE(client.GetWordParameters().ok());
    EXPECT_TRUE(client.GetCodeList().ok());
    EXPECT_EQ(client.GetModelInfo()->model, "ZUM7700");
    EXPECT_EQ(client.GetBinConfigurations()->entries[2].bin_count, 1669);
    EXPECT_EQ(*client.GetLastClient(), "127.0.0.1");
    EXPECT_EQ(*client.Echo(), 'Z');

    const Bytes tag = {'Z', 'C', 0, 0};
    const std::vector<uint32_t> codes = {1, 2, 3, 4, 5, 12, 21, 0x8001, 129};
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(requests[i].code, codes[i]);
        EXPECT_EQ(requests[i].payload, tag) << "request " << i;
    }
    EXPECT_EQ(server.Connections(), 1);
}

TEST(Client, RawSendsExactlyTheBytesGivenAndReturnsThePayload) {
    FakeServer server([](const ReceivedRequest& request) {
        return FakeResponse{ReplyFrame(request.code, request.payload), false};  // mirror
    });
    Client client(OptionsFor(server.Port()));

    const Bytes payload = {0x01, 0x02, 0xFE};
    const auto reply = client.Raw(0x12345678, payload, kLongTimeoutMs);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply.value(), payload);
    const auto empty = client.Raw(7, {}, kLongTimeoutMs);  // an empty reply is a reply
    ASSERT_TRUE(empty.ok()) << empty.error().text;
    EXPECT_TRUE(empty->empty());

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].code, 0x12345678u);
    EXPECT_EQ(requests[0].payload, payload);  // no tag added
    EXPECT_TRUE(requests[1].payload.empty());
}

TEST(Client, EchoChecksTheTagsFirstByte) {
    FakeServer server(testing::SampleReplies);
    ClientOptions options = OptionsFor(server.Port());
    options.tag = {0x2A, 0, 0, 0};
    Client client(options);
    EXPECT_EQ(*client.Echo(), 0x2A);

    FakeServer wrong([](const ReceivedRequest& request) {
        const uint8_t other = 0x2B;
        return FakeResponse{ReplyFrame(request.code, {&other, 1}), false};
    });
    Client asks_wrong(OptionsFor(wrong.Port()));
    const auto echoed = asks_wrong.Echo();
    ASSERT_FALSE(echoed.ok());
    EXPECT_EQ(echoed.error().kind, ErrorKind::kBadReply);
}

// Replies that are not a proper frame with the request's code: each is an error, and the
// connection is dropped so that the next request starts on a fresh one.
TEST(Client, BrokenReplyFramesAreErrorsAndDropTheConnection) {
    const Bytes payload = {1, 2, 3};
    const auto good = [&] { return ReplyFrame(kCmdGetCodeList, payload); };
    const auto header_resummed = [](Bytes frame) {
        StoreLe16(frame.data() + 10, link::HeaderChecksum(frame.data()));
        return frame;
    };
    Bytes bad_marker = good();
    bad_marker[2] = 0x34;
    Bytes bad_header_sum = good();
    bad_header_sum[10] ^= 1;
    Bytes bad_data_sum = good();
    bad_data_sum[16] ^= 1;
    Bytes too_long = good();
    StoreLe32(too_long.data() + 6, 256001);
    too_long = header_resummed(too_long);
    Bytes too_short = good();
    StoreLe32(too_short.data() + 6, 19);
    too_short = header_resummed(too_short);
    // An empty reply carries data checksum 0, not the sum of the code bytes.
    Bytes empty_with_code_sum(20);
    link::EncodeFrame(empty_with_code_sum.data(), kCmdGetCodeList, {},
                      link::EmptyPayloadChecksum::kCodeBytes);

    const struct {
        const char* name;
        Bytes reply;
        std::string problem;
    } cases[] = {
        {"marker", bad_marker, "bad frame markers"},
        {"header checksum", bad_header_sum, "bad header checksum"},
        {"data checksum", bad_data_sum, "bad data checksum"},
        {"length above the largest frame", too_long, "bad frame length"},
        {"length below the header", too_short, "bad frame length"},
        {"empty payload with the code sum", empty_with_code_sum, "bad data checksum"},
        {"another command's code", ReplyFrame(kCmdGetIdentity, payload), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server([&](const ReceivedRequest&) { return FakeResponse{c.reply, false}; });
        Client client(OptionsFor(server.Port()));
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto reply = client.Request(kCmdGetCodeList);
            ASSERT_FALSE(reply.ok());
            EXPECT_EQ(reply.error().kind, ErrorKind::kBadReply);
            const std::string expected =
                c.problem.empty()
                    ? "reply to command 5 from " + Where(server.Port()) + " carries command 1"
                    : "bad reply to command 5 from " + Where(server.Port()) + ": " + c.problem;
            EXPECT_EQ(reply.error().text, expected);
        }
        EXPECT_EQ(server.Connections(), 2);
    }
}

TEST(Client, MalformedPayloadKeepsTheConnection) {
    FakeServer server([](const ReceivedRequest& request) {
        return FakeResponse{ReplyFrame(request.code, Bytes(7)), false};  // 7 bytes, not 46
    });
    Client client(OptionsFor(server.Port()));
    const auto codes = client.GetCodeList();
    ASSERT_FALSE(codes.ok());
    EXPECT_EQ(codes.error().text, "code list reply of 7 bytes: expected 46 bytes");
    EXPECT_FALSE(client.GetCodeList().ok());
    EXPECT_EQ(server.Connections(), 1);  // the frames were sound: still in step
}

// A server that takes the connection and never answers anything on it is what a client
// sees when both slots are taken: it is told so, after every wait. The raw call waits once
// and calls silence "no reply" (unknown codes are ignored by the server).
TEST(Client, ServerThatNeverAnswersANewConnectionIsBusy) {
    FakeServer server([](const ReceivedRequest&) { return FakeResponse{}; });
    Client client(OptionsFor(server.Port(), kShortTimeoutMs));
    const auto reply = client.GetIdentity();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kServerBusy);
    EXPECT_EQ(reply.error().text,
              "server busy: both client slots in use (" + Where(server.Port()) +
                  " took the connection but answered nothing on it; no reply to command 1 "
                  "within 1200 ms (4 waits of 300 ms))");
    const auto raw = client.Raw(200, {}, kShortTimeoutMs);
    EXPECT_EQ(raw.error().kind, ErrorKind::kNoReply);
    EXPECT_EQ(raw.error().text,
              "no reply to command 200 from " + Where(server.Port()) + " within 300 ms");
    EXPECT_EQ(server.Requests().size(), 2u);  // each request sent once
    EXPECT_EQ(server.Connections(), 2);  // a late reply must not answer the next request
}

// On a connection that has been answered, silence is a stalled server: a bare time-out
// after every wait, and the request is never sent twice.
TEST(Client, AnsweredConnectionThatFallsSilentTimesOutAfterEveryWait) {
    FakeServer server([](const ReceivedRequest& request) {
        if (request.code == kCmdEcho) return testing::SampleReplies(request);
        return FakeResponse{};
    });
    Client client(OptionsFor(server.Port(), kShortTimeoutMs));
    ASSERT_TRUE(client.Echo().ok());
    const auto reply = client.GetIdentity();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kNoReply);
    EXPECT_EQ(reply.error().text, "no reply to command 1 from " + Where(server.Port()) +
                                      " within 1200 ms (4 waits of 300 ms)");
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(server.Connections(), 1);
}

// A reply that comes after the first time-out, while the client still waits, is taken: the
// request went out once, on one connection.
TEST(Client, LateReplyWithinTheWaitsIsTaken) {
    FakeServer server([](const ReceivedRequest& request) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * kShortTimeoutMs));
        return testing::SampleReplies(request);
    });
    ClientOptions options = OptionsFor(server.Port(), kShortTimeoutMs);
    options.read_attempts = 100;  // generous: the reply may be late on a loaded machine
    Client client(options);
    const auto echoed = client.Echo();
    ASSERT_TRUE(echoed.ok()) << echoed.error().text;
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Connections(), 1);
}

TEST(Client, ReplyCutShortIsIncomplete) {
    FakeServer server([](const ReceivedRequest& request) {
        Bytes frame = ReplyFrame(request.code, Bytes(46));
        frame.resize(30);
        return FakeResponse{frame, false};
    });
    Client client(OptionsFor(server.Port(), kShortTimeoutMs));
    const auto reply = client.GetCodeList();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kBadReply);
    EXPECT_EQ(reply.error().text, "incomplete reply to command 5 from " + Where(server.Port()) +
                                      " within 1200 ms (4 waits of 300 ms), 30 bytes");
}

TEST(Client, ServerThatHangsUpLosesTheConnection) {
    FakeServer server([](const ReceivedRequest&) { return FakeResponse{{}, true}; });
    Client client(OptionsFor(server.Port()));
    const auto reply = client.GetIdentity();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kConnectionLost);
    EXPECT_EQ(reply.error().text,
              Where(server.Port()) + " closed the connection before replying to command 1");
}

TEST(Client, RefusedConnectionIsUnreachable) {
    testing::RefusingPort port;
    Client client(OptionsFor(port.Port()));
    const auto reply = client.GetIdentity();
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kUnreachable);
    EXPECT_EQ(reply.error().text,
              "cannot connect to " + Where(port.Port()) + ": Connection refused");
}

// Answers the store's commands as the server does: 17 with two points, 29 with two band
// limits, 20 with a zero byte, 18, 19 and 52 with the tag's first byte.
FakeResponse StoreReplies(const ReceivedRequest& request) {
    Bytes reply;
    LeWriter<Bytes> out(reply);
    switch (request.code) {
        case kCmdReadTrackingCal:
            out.I32(2);
            for (const TrackingCalPoint& p :
                 {TrackingCalPoint{9000, 90.0f, 8192}, TrackingCalPoint{30000000, 89.905f, -1}}) {
                out.U64(p.calib_freq_hz);
                out.F32(p.calib_level);
                out.I32(p.calib_ref_level);
            }
            break;
        case kCmdReadPreselBands:
            out.I32(2);
            out.U64(150000);
            out.U64(300000000);
            break;
        case kCmdReloadSettings:
            out.U8(0);
            break;
        default:
            out.U8(request.payload.at(0));
    }
    return FakeResponse{ReplyFrame(request.code, reply), false};
}

TEST(Client, StoreCommandsSendTheirLayoutsAndDecodeTheReplies) {
    FakeServer server(StoreReplies);
    Client client(OptionsFor(server.Port()));

    const auto points = client.ReadTrackingCal();
    ASSERT_TRUE(points.ok()) << points.error().text;
    EXPECT_EQ(*points,
              (std::vector<TrackingCalPoint>{{9000, 90.0f, 8192}, {30000000, 89.905f, -1}}));
    const std::vector<TrackingCalPoint> sent = {{0x1'0000'0001, -1.5f, 0x2000}, {1000, 2.0f, -7}};
    EXPECT_EQ(*client.SetTrackingCal(sent), 'Z');
    EXPECT_EQ(*client.StoreTrackingCal(sent), 'Z');
    EXPECT_TRUE(*client.ReloadSettings());
    EXPECT_EQ(*client.ReadPreselBands(), (std::vector<uint64_t>{150000, 300000000}));
    EXPECT_EQ(*client.CopyCalSection(12000000, 20000000, 0x1'0000'0000, CalTableSelector::kPre),
              'Z');
    EXPECT_EQ(*client.CopyCalSection(1, 2, 3, CalTableSelector::k30dB), 'Z');

    Bytes points_request = {'Z', 'C', 0, 0};
    LeWriter<Bytes> out(points_request);
    out.I32(2);
    for (const TrackingCalPoint& p : sent) {
        out.U64(p.calib_freq_hz);
        out.F32(p.calib_level);
        out.I32(p.calib_ref_level);
    }
    Bytes copy_request = {'Z', 'C', 0, 0};
    LeWriter<Bytes>(copy_request).U64(12000000);
    LeWriter<Bytes>(copy_request).U64(20000000);
    LeWriter<Bytes>(copy_request).U64(0x1'0000'0000);
    copy_request.push_back(4);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 7u);
    const Bytes tag = {'Z', 'C', 0, 0};
    const struct {
        uint32_t code;
        Bytes payload;
    } expected[] = {
        {17, tag}, {19, points_request}, {18, points_request}, {20, tag},
        {29, tag}, {52, copy_request},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(requests[i].code, expected[i].code) << "request " << i;
        EXPECT_EQ(requests[i].payload, expected[i].payload) << "request " << i;
    }
    EXPECT_EQ(requests[6].payload.back(), 3);  // the 30 dB table's selector byte
    EXPECT_EQ(server.Connections(), 1);
}

TEST(Client, TrackingPointsUpToWhatOneFrameCarries) {
    FakeServer server(StoreReplies);
    Client client(OptionsFor(server.Port()));
    // The largest request fills the frame but for the payload's last 4 bytes.
    std::vector<TrackingCalPoint> points(kMaxTrackingCalPoints, {1000, 1.0f, 1});
    const auto sent = client.SetTrackingCal(points);
    ASSERT_TRUE(sent.ok()) << sent.error().text;
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].payload.size(), 8 + kMaxTrackingCalPoints * 16);

    points.push_back({});
    const auto refused = client.StoreTrackingCal(points);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::kBadRequest);
    EXPECT_EQ(refused.error().text,
              "15999 tracking points are more than command 18 carries (at most 15998)");
    EXPECT_EQ(server.Requests().size(), 1u);  // nothing sent
}

TEST(Client, RequestLongerThanAFrameIsNotSent) {
    testing::RefusingPort port;  // never reached: the length is checked first
    Client client(OptionsFor(port.Port()));
    const auto reply = client.Raw(6, Bytes(link::kMaxPayloadBytes + 1), kLongTimeoutMs);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().kind, ErrorKind::kBadRequest);
}

TEST(Client, LargestReplyIsRead) {
    const Bytes payload(link::kMaxPayloadBytes, 0xA5);
    FakeServer server([&](const ReceivedRequest& request) {
        return FakeResponse{ReplyFrame(request.code, payload), false};
    });
    Client client(OptionsFor(server.Port()));
    const auto reply = client.Raw(9, Bytes{'Z', 'C', 0, 0}, kLongTimeoutMs);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    EXPECT_EQ(reply.value(), payload);
}

}  // namespace
}  // namespace zum::client
