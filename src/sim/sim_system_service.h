// The simulated system service behind the local pipe.
//
// Listens on a Unix-domain socket (the pipe client opens its path) and answers one caller at
// a time on a thread of its own, as the service on the instrument PC does: a question is a
// text ended by a zero byte ("GETPARAMETERS\n" or "GETNETWORK\n"); the answer is its length
// as 4 characters of decimal text (right-aligned, blank-filled), then the text itself. The
// answers are configurable and can be changed while it runs; every question is recorded.
// Every member is thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/local_pipe.h"

namespace zum::sim {

// The file name the service listens at in its directory: the instrument's pipe name.
inline constexpr const char* kSystemServicePipeName = "GetCpuTempPipeCmd";

struct SimSystemServiceConfig {
    // The answer to "GETPARAMETERS\n": the system values the controller shows.
    std::string system_values = "CPU 45.0C BOARD 38.5C FAN 2400RPM";
    // The answer to "GETNETWORK\n": available;gateway;address;mask[;gateway].
    std::string network = "1;1;192.168.10.20;255.255.255.0;192.168.10.1";
    // Set: these 4 characters are sent as the length instead of the answer's own length
    // (tests of a service that announces more, or fewer, bytes than it sends).
    std::optional<std::string> length_field;
    // False: questions are read and recorded but never answered (a service that hangs).
    bool answer = true;
};

class SimSystemService {
  public:
    explicit SimSystemService(SimSystemServiceConfig config = {});
    ~SimSystemService();
    SimSystemService(const SimSystemService&) = delete;
    SimSystemService& operator=(const SimSystemService&) = delete;

    // Listens at `path` and starts answering. Returns 0 or the error number.
    int Start(const std::string& path);
    // Listens at kSystemServicePipeName in a new private directory (removed again by the
    // destructor). Returns 0 or the error number.
    int StartInPrivateDirectory();
    // The socket's path; empty before Start.
    std::string path() const;

    // Replaces the answers for the questions that follow.
    void Configure(SimSystemServiceConfig config);
    // Every question received, oldest first, as its bytes including the terminating zero.
    std::vector<std::string> Requests() const;
    // Waits until at least `count` questions have been answered (or, not answering, read),
    // or the time-out passes.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

  private:
    int StartThread(int listen_error);
    void Run();
    void Serve(platform::LocalPipe& caller);

    mutable std::mutex ServiceMutex;  // guards config_, requests_, path_
    mutable std::condition_variable served_;
    SimSystemServiceConfig config_;
    std::vector<std::string> requests_;
    std::string path_;
    platform::LocalPipeListener listener_;  // used by the thread only once it runs
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zum::sim
