// zum7700-server as a process: start-up texts, the fixed port, the console events.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "link/frame_codec.h"
#include "process_runner.h"

namespace zum::testing {
namespace {

constexpr auto kStartUpTimeout = std::chrono::seconds(60);
const std::string kServing = "\nHW Configuration Completed!\n\n";

// Connects to 127.0.0.1:1893, sends one request and reads one reply frame (blocking, with
// a receive time-out). Returns the reply's payload, or nullopt.
std::optional<std::vector<uint8_t>> Ask(uint32_t code, std::vector<uint8_t> payload) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1893);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::optional<std::vector<uint8_t>> result;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const auto frame = link::EncodeRequest(code, payload);
        if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size())) {
            std::vector<uint8_t> received;
            uint8_t buffer[4096];
            for (;;) {
                const auto parsed = link::ParseFrame(received, link::EmptyPayloadChecksum::kZero);
                if (parsed.status == link::ParseStatus::kComplete) {
                    result.emplace(parsed.payload.begin(), parsed.payload.end());
                    break;
                }
                if (parsed.status == link::ParseStatus::kInvalid) break;
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                received.insert(received.end(), buffer, buffer + n);
            }
        }
    }
    close(fd);
    return result;
}

bool Echoes() {
    const auto reply = Ask(129, {0x2A, 0, 0, 0});
    return reply && *reply == std::vector<uint8_t>{0x2A};
}

TEST(ServerProcessTest, ServesAbsorbsInterruptsAndStopsOnTerm) {
    TempDir dir;
    ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.Started());
    ASSERT_TRUE(server.WaitForOutput(kServing, kStartUpTimeout)) << server.Output();
    const std::string& out = server.Output();
    EXPECT_EQ(out.rfind("ZUM7700 Server Version: 01.06\n", 0), 0u) << out;
    for (const char* text : {"Configuring HW: please wait...\n\n", "MyPrintf Activated!!!\n\n",
                             "PORT: 1893\n", "TCP Server Started.\n"})
        EXPECT_NE(out.find(text), std::string::npos) << text;

    const auto identity = Ask(1, {});
    ASSERT_TRUE(identity.has_value()) << server.Output();
    const std::string version = "ZUM7700 Server Version: 01.06";
    EXPECT_NE(std::string(identity->begin(), identity->end()).find(version), std::string::npos);

    server.Signal(SIGINT);   // Ctrl+C
    server.Signal(SIGQUIT);  // Ctrl+Break
    EXPECT_TRUE(Echoes());
    EXPECT_TRUE(server.Running());

    server.Signal(SIGTERM);
    const int status = server.WaitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServerProcessTest, ClosedConsoleEndsTheProcess) {
    TempDir dir;
    ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    ASSERT_TRUE(server.WaitForOutput(kServing, kStartUpTimeout)) << server.Output();
    server.Signal(SIGHUP);
    const int status = server.WaitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGHUP);
}

TEST(ServerProcessTest, PortTakenEndsWithMinusTwoAfterOneCharacter) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // Connections of an earlier test on the port may still wait out TIME_WAIT; like the
    // server, the holder reuses the address, and its listener alone makes the server's
    // bind fail.
    const int reuse = 1;
    ASSERT_EQ(setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1893);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    TempDir dir;
    ChildProcess server(ZUM_SERVER_BIN, {}, dir.path());
    const std::string tail = "bind failed with error: " + std::to_string(EADDRINUSE) +
                             "\nError Init TCP Server\nPress any key to continue...\n";
    ASSERT_TRUE(server.WaitForOutput(tail, kStartUpTimeout)) << server.Output();
    EXPECT_EQ(server.Output().find("TCP Server Started."), std::string::npos);
    EXPECT_TRUE(server.Running());  // waiting for the key
    server.WriteInput("x");
    const int status = server.WaitForExit(std::chrono::seconds(30));
    close(holder);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(static_cast<int8_t>(WEXITSTATUS(status)), -2);
}

}  // namespace
}  // namespace zum::testing
