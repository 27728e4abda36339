// The far end of a pseudo-terminal on which a simulated serial device sits.
//
// The simulated auxiliary controller and GPIB adapter each own one: it creates the
// pseudo-terminal whose PortPath() the serial port layer opens as the device, runs a thread
// that hands every chunk of bytes the port writes to the device's handler, and writes the
// device's answers for the port to read. Declare it as the owner's last member, so that it
// is destroyed (and its thread stopped) before anything the handler uses.
//
// DrainWritten() hands every byte the port has written so far to the handler before it
// returns, on the caller's thread if the device's thread has not got round to them: the
// unpaced digitiser calls it before each block, so that a command the server wrote takes
// effect in the next block whatever the threads' scheduling. Chunks are handled one at a time
// and in order, whichever thread handles them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/pseudo_terminal.h"

namespace zum::sim {

class SimSerialDevice {
  public:
    // Called with the bytes the port wrote, in order, one chunk at a time: on the device's
    // thread, or on the thread of a DrainWritten call.
    using BytesHandler = std::function<void(std::span<const uint8_t>)>;

    explicit SimSerialDevice(BytesHandler on_bytes) : on_bytes_(std::move(on_bytes)) {}
    ~SimSerialDevice();
    SimSerialDevice(const SimSerialDevice&) = delete;
    SimSerialDevice& operator=(const SimSerialDevice&) = delete;

    // Creates the pseudo-terminal and starts the thread. Returns 0 or the error number.
    // Not thread-safe with the calls below; once.
    int Start();
    // The device path the serial port opens; empty before Start.
    const std::string& PortPath() const { return terminal_.PortPath(); }
    // Writes `bytes` for the port to read (waits at most 1 s while the terminal is full).
    // False when they could not all be written. Any thread.
    bool Send(std::span<const uint8_t> bytes);
    // The line settings the port code has set. Returns 0 or the error number. Any thread.
    int PortLineSettings(platform::SerialLineSettings& settings) const;
    // Hands every byte the port has written before the call to the handler and returns once
    // they are handled. Any thread except inside the handler.
    void DrainWritten();
    // Tests: the device's thread waits this long after bytes arrive before it takes them, as
    // a device that gets round to its input late. Any thread.
    void SetThreadDelayForTest(std::chrono::milliseconds delay) {
        thread_delay_ms_.store(delay.count());
    }
    // The device goes away: the thread stops and the far end closes, so the port's reads and
    // writes fail from now on. Not concurrent with Send.
    void HangUp();

  private:
    void Run();
    void StopThread();
    // Reads what is there now and hands it over until nothing is left. HandleMutex held.
    // False when the terminal has gone.
    bool HandleAvailable();

    BytesHandler on_bytes_;
    platform::PseudoTerminal terminal_;
    std::mutex SendMutex;    // keeps the answers of different threads whole
    std::mutex HandleMutex;  // one thread at a time reads the far end and runs the handler
    std::atomic<int64_t> thread_delay_ms_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zum::sim
