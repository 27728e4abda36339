// The far end of a pseudo-terminal on which a simulated serial device sits.
//
// The simulated auxiliary controller and GPIB adapter each own one: it creates the
// pseudo-terminal whose PortPath() the serial port layer opens as the device, runs a thread
// that hands every chunk of bytes the port writes to the device's handler, and writes the
// device's answers for the port to read. Declare it as the owner's last member, so that it
// is destroyed (and its thread stopped) before anything the handler uses.
#pragma once

#include <atomic>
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
    // Called on the device's thread with the bytes the port wrote, in order.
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
    // The device goes away: the thread stops and the far end closes, so the port's reads and
    // writes fail from now on. Not concurrent with Send.
    void HangUp();

  private:
    void Run();
    void StopThread();

    BytesHandler on_bytes_;
    platform::PseudoTerminal terminal_;
    std::mutex SendMutex;  // keeps the answers of different threads whole
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zum::sim
