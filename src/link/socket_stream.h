// A connected client's socket as the receiver's byte source and the sender's byte sink.
//
// Owned by a connection slot; holds the socket accepted for the current client (empty
// while the slot waits). Main thread only.
#pragma once

#include <utility>

#include "link/frame_sender.h"
#include "link/read_buffer.h"
#include "platform/tcp_socket.h"

namespace zum::link {

class SocketStream final : public ByteSource, public ByteSink {
  public:
    platform::ReceiveResult Receive(std::span<uint8_t> destination) override {
        return socket_.Receive(destination);
    }
    bool PeerHasClosed() override { return socket_.PeerHasClosed(); }
    platform::SendResult Send(std::span<const uint8_t> bytes) override {
        return socket_.Send(bytes);
    }
    platform::WaitResult WaitWritable(int32_t timeout_ms) override {
        return socket_.WaitWritable(timeout_ms);
    }

    void Attach(platform::Socket socket) { socket_ = std::move(socket); }
    // The attached socket (empty while the slot waits), for the main loop's wait.
    const platform::Socket& socket() const { return socket_; }
    // Closes the socket: 0 or the system's error number (the socket is released either way).
    int Close() { return socket_.Close(); }

  private:
    platform::Socket socket_;
};

}  // namespace zum::link
