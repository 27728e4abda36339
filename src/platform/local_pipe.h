// The local pipe to the system service: a Unix-domain stream socket at a path.
//
// The system-parameter exchange (services) opens a LocalPipe to the service's socket, writes
// its question, reads the length-prefixed answer and closes it again; the simulated system
// service (sim/sim_system_service) listens with a LocalPipeListener and talks over the
// LocalPipe each accept gives it. Every call returns an outcome and the system's error
// number, never prints; the callers word the messages. A peer that has gone never raises a
// signal. POSIX implementation in local_pipe.cpp; on Windows the same header goes over a named
// pipe. One thread uses a LocalPipe at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zum::platform {

enum class PipeIoOutcome {
    kDone,      // every byte was written, or the destination was filled
    kTimedOut,  // the time-out passed first; `bytes` were transferred (maybe 0)
    kClosed,    // the peer closed the connection first; `bytes` were transferred
    kFailed,    // not open, or the system reported an error: see error
};
struct PipeIoResult {
    PipeIoOutcome outcome = PipeIoOutcome::kFailed;
    size_t bytes = 0;
    int error = 0;
};

class LocalPipe {
  public:
    LocalPipe() = default;
    ~LocalPipe();
    LocalPipe(LocalPipe&& other) noexcept;
    LocalPipe& operator=(LocalPipe&& other) noexcept;
    LocalPipe(const LocalPipe&) = delete;
    LocalPipe& operator=(const LocalPipe&) = delete;

    // Connects to the service listening at `path`. Returns 0 or the error number: ENOENT when
    // there is no such socket, ECONNREFUSED when nobody listens on it, EAGAIN when the service
    // has too many callers waiting, ENAMETOOLONG for a path longer than a socket path can be.
    // Closes what was open before.
    int Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }

    // Writes every byte of `bytes`, waiting at most `timeout_ms` in all.
    PipeIoResult Write(std::span<const uint8_t> bytes, uint32_t timeout_ms);
    // Reads until `destination` is full, the peer closes or `timeout_ms` has passed in all.
    PipeIoResult Read(std::span<uint8_t> destination, uint32_t timeout_ms);
    // Waits at most `timeout_ms` for data, then takes what is there (up to
    // destination.size()): kDone with bytes > 0, kTimedOut, kClosed or kFailed.
    PipeIoResult ReadSome(std::span<uint8_t> destination, uint32_t timeout_ms);

    // Closes the connection (nothing happens when none is open).
    void Close();

  private:
    friend class LocalPipeListener;
    explicit LocalPipe(int fd) : fd_(fd) {}
    int fd_ = -1;
};

enum class PipeAcceptOutcome { kAccepted, kTimedOut, kFailed };
struct PipeAcceptResult {
    PipeAcceptOutcome outcome = PipeAcceptOutcome::kFailed;
    LocalPipe connection;
    int error = 0;
};

// The listening end of the local pipe (the simulated system service). One thread.
class LocalPipeListener {
  public:
    LocalPipeListener() = default;
    ~LocalPipeListener();
    LocalPipeListener(const LocalPipeListener&) = delete;
    LocalPipeListener& operator=(const LocalPipeListener&) = delete;

    // Listens at `path`. A socket left there by a service that has ended is replaced; one on
    // which a service still listens is not (EADDRINUSE), nor is any other kind of file
    // (EEXIST). Returns 0 or the error number.
    int Listen(const std::string& path);
    // Listens at `name` inside a new directory of its own under the system's temporary
    // directory ($TMPDIR, else /tmp), readable by this user only; Close removes both.
    int ListenInPrivateDirectory(const std::string& name);
    bool IsListening() const { return fd_ >= 0; }
    // The socket's path (empty when not listening).
    const std::string& path() const { return path_; }

    // Waits at most `timeout_ms` for a caller and accepts it.
    PipeAcceptResult Accept(uint32_t timeout_ms);

    // Stops listening and removes the socket file (and the private directory).
    void Close();

  private:
    int fd_ = -1;
    std::string path_;
    std::string private_directory_;
};

}  // namespace zum::platform
