// The local pipe client and listener over real Unix-domain sockets in a private directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/local_pipe.h"

namespace zum::platform {
namespace {

constexpr uint32_t kGenerousMs = 10000;

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

class LocalPipeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(listener.ListenInPrivateDirectory("pipe"), 0); }

    // Accepts one caller on a thread of its own and runs `serve` with it.
    template <typename Serve>
    void ServeOnce(Serve serve) {
        server = std::thread([this, serve] {
            PipeAcceptResult accepted = listener.Accept(kGenerousMs);
            ASSERT_EQ(accepted.outcome, PipeAcceptOutcome::kAccepted);
            serve(accepted.connection);
        });
    }
    void TearDown() override {
        if (server.joinable()) server.join();
    }

    LocalPipeListener listener;
    std::thread server;
};

// A question and its answer, read in two parts as the pipe exchange does: the 4-byte length
// first, then exactly that many bytes, though the service wrote them in pieces.
TEST_F(LocalPipeTest, ExchangeAcrossPieces) {
    ServeOnce([](LocalPipe& caller) {
        uint8_t question[12] = {};
        EXPECT_EQ(caller.Read(question, kGenerousMs).outcome, PipeIoOutcome::kDone);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(question), 12),
                  std::string("GETNETWORK\n\0", 12));
        caller.Write(Bytes("  1"), kGenerousMs);
        caller.Write(Bytes("2hello"), kGenerousMs);
        caller.Write(Bytes(" world!"), kGenerousMs);
        uint8_t end[1];
        EXPECT_EQ(caller.ReadSome(end, kGenerousMs).outcome, PipeIoOutcome::kClosed);
    });
    LocalPipe pipe;
    ASSERT_EQ(pipe.Open(listener.path()), 0);
    EXPECT_EQ(pipe.Write(Bytes(std::string("GETNETWORK\n\0", 12)), kGenerousMs).outcome,
              PipeIoOutcome::kDone);
    uint8_t length[4];
    ASSERT_EQ(pipe.Read(length, kGenerousMs).outcome, PipeIoOutcome::kDone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(length), 4), "  12");
    uint8_t text[12];
    ASSERT_EQ(pipe.Read(text, kGenerousMs).outcome, PipeIoOutcome::kDone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 12), "hello world!");
    pipe.Close();
}

// A service that says less than announced: the read ends with what came when the service
// closes, and with a time-out when it neither sends nor closes.
TEST_F(LocalPipeTest, ShortAnswersEndByCloseOrTimeOut) {
    ServeOnce([](LocalPipe& caller) {
        caller.Write(Bytes("abc"), kGenerousMs);
        uint8_t wait[1];
        caller.ReadSome(wait, kGenerousMs);  // until the caller has timed out once
    });
    LocalPipe pipe;
    ASSERT_EQ(pipe.Open(listener.path()), 0);
    uint8_t text[10];
    PipeIoResult read = pipe.Read(text, 100);
    EXPECT_EQ(read.outcome, PipeIoOutcome::kTimedOut);
    EXPECT_EQ(read.bytes, 3u);
    pipe.Write(Bytes("x"), kGenerousMs);  // lets the service close
    read = pipe.Read(text, kGenerousMs);
    EXPECT_EQ(read.outcome, PipeIoOutcome::kClosed);
    EXPECT_EQ(read.bytes, 0u);
}

// The errors the caller reports: no socket, a socket nobody listens on, a path too long.
TEST(LocalPipeOpenTest, OpenErrorsCarryTheSystemErrorNumber) {
    LocalPipe pipe;
    EXPECT_EQ(pipe.Open("/tmp/zum7700-no-such-dir/GetCpuTempPipeCmd"), ENOENT);
    EXPECT_EQ(pipe.Open(std::string(200, 'x')), ENAMETOOLONG);
    EXPECT_FALSE(pipe.IsOpen());

    std::string stale_path;
    {
        LocalPipeListener listener;
        ASSERT_EQ(listener.ListenInPrivateDirectory("pipe"), 0);
        stale_path = listener.path();
        EXPECT_EQ(pipe.Open(stale_path), 0);
        pipe.Close();
    }
    EXPECT_EQ(pipe.Open(stale_path), ENOENT);  // removed with its directory
    uint8_t byte[1];
    EXPECT_EQ(pipe.Write(byte, 10).outcome, PipeIoOutcome::kFailed);
}

// A socket left by a service that has ended is taken over; a live one is not, nor a file.
TEST(LocalPipeListenTest, ReplacesOnlyAStaleSocket) {
    LocalPipeListener directory_owner;
    ASSERT_EQ(directory_owner.ListenInPrivateDirectory("first"), 0);
    const std::filesystem::path dir = std::filesystem::path(directory_owner.path()).parent_path();

    LocalPipeListener live;
    ASSERT_EQ(live.Listen((dir / "service").string()), 0);
    LocalPipeListener rival;
    EXPECT_EQ(rival.Listen((dir / "service").string()), EADDRINUSE);

    std::ofstream((dir / "file").string()) << "not a socket";
    EXPECT_EQ(rival.Listen((dir / "file").string()), EEXIST);
    std::filesystem::remove(dir / "file");

    // A stale socket: the listener's descriptor goes but its file stays, as after a crash.
    {
        LocalPipeListener crashed;
        ASSERT_EQ(crashed.Listen((dir / "stale").string()), 0);
        const std::string path = crashed.path();
        std::filesystem::rename(path, (dir / "stale-kept").string());
    }
    std::filesystem::rename(dir / "stale-kept", dir / "stale");
    ASSERT_TRUE(std::filesystem::is_socket(dir / "stale"));
    EXPECT_EQ(rival.Listen((dir / "stale").string()), 0);
    LocalPipe pipe;
    EXPECT_EQ(pipe.Open((dir / "stale").string()), 0);
}

}  // namespace
}  // namespace zum::platform
