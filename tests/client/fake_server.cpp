#include "client/fake_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "common/byte_order.h"
#include "link/frame_codec.h"

namespace zum::client::testing {
namespace {

// A socket bound to 127.0.0.1 and an ephemeral port; the port through `port`.
int BindLoopback(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind on 127.0.0.1 failed");
    }
    port = ntohs(address.sin_port);
    return fd;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client has gone; nothing more to do for it
        sent += static_cast<size_t>(n);
    }
}

void AppendText(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

struct Connection {
    int fd = -1;
    std::vector<uint8_t> received;
};

}  // namespace

std::vector<uint8_t> ReplyFrame(uint32_t code, std::span<const uint8_t> payload) {
    std::vector<uint8_t> frame(link::kFrameHeaderBytes + payload.size());
    link::EncodeFrame(frame.data(), code, payload, link::EmptyPayloadChecksum::kZero);
    return frame;
}

std::vector<uint8_t> SampleIdentityPayload() {
    std::vector<uint8_t> out;
    AppendText(out, "SimDigitiser");
    AppendText(out, "1.3");
    const std::string serial = "SIM0001";
    out.insert(out.end(), serial.begin(), serial.end());
    out.insert(out.end(), 32 - serial.size(), 0);
    AppendText(out, "ZUM7700");
    AppendText(out, "ZUM7700 Server Version: 01.06");
    AppendText(out, "Simulated receiver");
    return out;
}

std::vector<uint8_t> SampleModelInfoPayload() {
    std::vector<uint8_t> out;
    AppendText(out, "ZUM7700");
    const std::string serial = "SIM0001";
    out.insert(out.end(), serial.begin(), serial.end());
    out.insert(out.end(), 32 - serial.size(), 0);
    LeWriter writer(out);
    for (int32_t v : {2012, 6, 12, 2013, 6, 12}) writer.I32(v);
    writer.U8(0);
    return out;
}

std::vector<uint8_t> SampleCodeListPayload() {
    std::vector<uint8_t> out;
    LeWriter writer(out);
    for (uint16_t code :
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20, 21, 24, 25, 26, 28})
        writer.U16(code);
    return out;
}

std::vector<uint8_t> SampleBinConfigurationsPayload() {
    std::vector<uint8_t> out;
    LeWriter writer(out);
    for (int i = 0; i < 2; ++i) writer.I32(3009), writer.F32(46.875f);
    for (int i = 0; i < 2; ++i) writer.I32(1669), writer.F32(3000.0f);
    for (int i = 0; i < 2; ++i) writer.I32(211), writer.F32(24000.0f);
    return out;
}

std::vector<uint8_t> SampleServerStatusPayload(bool running_on_defaults) {
    return {static_cast<uint8_t>(running_on_defaults ? 1 : 0), 0, 0};
}

FakeResponse SampleReplies(const ReceivedRequest& request) {
    std::vector<uint8_t> payload;
    LeWriter writer(payload);
    switch (request.code) {
        case 1:
            payload = SampleIdentityPayload();
            break;
        case 2:
            payload = {0x55, 1, 2, 3, 4};
            break;
        case 3:
            for (double v : {30.0, 1.0, 30000000.0, 9000.0, 5000.0}) writer.F64(v);
            break;
        case 4:
            for (int i = 0; i < 15; ++i) writer.U16(static_cast<uint16_t>(i % 2 ? 1200 : 1));
            break;
        case 5:
            payload = SampleCodeListPayload();
            break;
        case 12:
            payload = SampleModelInfoPayload();
            break;
        case 21:
            payload = SampleBinConfigurationsPayload();
            break;
        case 0x8001:
            payload = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};
            break;
        case 0x8010:
            payload = SampleServerStatusPayload(false);
            break;
        case 129:
            payload = {request.payload.empty() ? uint8_t{0} : request.payload[0]};
            break;
        default:
            return {};
    }
    return {ReplyFrame(request.code, payload), false};
}

FakeServer::FakeServer(FakeResponder responder) : responder_(std::move(responder)) {
    listen_fd_ = BindLoopback(port_);
    if (::listen(listen_fd_, 4) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("listen failed");
    }
    thread_ = std::thread([this] { Serve(); });
}

FakeServer::~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::vector<ReceivedRequest> FakeServer::Requests() const {
    const std::lock_guard record_lock(record_mutex_);
    return requests_;
}

int FakeServer::Connections() const {
    const std::lock_guard record_lock(record_mutex_);
    return connections_;
}

void FakeServer::Serve() {
    std::vector<Connection> connections;
    while (!stop_) {
        std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;

        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                connections.push_back({fd, {}});
                const std::lock_guard record_lock(record_mutex_);
                ++connections_;
            }
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Connection& c = connections[i - 1];
            uint8_t chunk[4096];
            const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            bool close_it = n <= 0;
            if (n > 0) c.received.insert(c.received.end(), chunk, chunk + n);
            // Answer every complete request in the order received.
            while (!close_it) {
                const auto parsed =
                    link::ParseFrame(c.received, link::EmptyPayloadChecksum::kCodeBytes);
                if (parsed.status == link::ParseStatus::kNeedMore) break;
                if (parsed.status == link::ParseStatus::kInvalid) {
                    close_it = true;
                    break;
                }
                ReceivedRequest request{parsed.code,
                                        {parsed.payload.begin(), parsed.payload.end()}};
                c.received.erase(c.received.begin(),
                                 c.received.begin() + static_cast<std::ptrdiff_t>(parsed.consumed));
                {
                    const std::lock_guard record_lock(record_mutex_);
                    requests_.push_back(request);
                }
                const FakeResponse response = responder_(request);
                WriteAll(c.fd, response.bytes);
                close_it = response.close_after;
            }
            if (close_it) {
                ::close(c.fd);
                c.fd = -1;
            }
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
    }
    for (const Connection& c : connections) ::close(c.fd);
}

RefusingPort::RefusingPort() {
    fd_ = BindLoopback(port_);
}

RefusingPort::~RefusingPort() {
    ::close(fd_);
}

}  // namespace zum::client::testing
