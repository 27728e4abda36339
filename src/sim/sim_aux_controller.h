// The simulated auxiliary controller on COM1.
//
// Sits on a pseudo-terminal (the serial port layer opens PortPath() as COM1) and reads the
// frames the server sends as the controller's firmware does: types 1 (network record),
// 3 (tracking-generator byte), 4 (client address) and 5 (system values). Every frame is
// recorded, bytes that begin no frame are counted and skipped, and what the front panel
// would show is the last frame of each type. On request (a test, a demo) it sends the two
// frames the controller originates: type 2 with new network settings and type 6 asking for
// the current ones. Every member is thread-safe; frames arrive on the device's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hardware/aux_frames.h"
#include "sim/sim_serial_device.h"

namespace zum::sim {

// One frame the controller received.
struct SimAuxFrame {
    uint8_t type = 0;
    std::vector<uint8_t> payload;  // type 5: the text without its count
};

class SimAuxController {
  public:
    SimAuxController();
    SimAuxController(const SimAuxController&) = delete;
    SimAuxController& operator=(const SimAuxController&) = delete;

    // Creates the pseudo-terminal and starts listening. Returns 0 or the error number.
    int Start();
    // The device path the serial port opens.
    const std::string& PortPath() const { return device_.PortPath(); }
    // The line settings the server set on its port.
    int PortLineSettings(platform::SerialLineSettings& settings) const {
        return device_.PortLineSettings(settings);
    }

    // The frames received so far, oldest first.
    std::vector<SimAuxFrame> Frames() const;
    // The last frame of `type` received, if any (what the controller shows).
    std::optional<SimAuxFrame> LastFrame(uint8_t type) const;
    // Bytes read that began no known frame (skipped one by one).
    size_t SkippedBytes() const;
    void ClearFrames();
    // Waits until at least `count` frames have been received, or the time-out passes.
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // Waits until at least `count` bytes have been read since the start, or the time-out.
    bool WaitForBytes(size_t count, std::chrono::milliseconds timeout) const;

    // Frame type 2: the server is to apply these network settings. False when not written.
    bool SendNetworkSettings(std::span<const uint8_t, hardware::kNetworkRecordBytes> record);
    // Frame type 6: the server is to answer with its network record.
    bool SendNetworkQuery();
    // Any bytes, as a controller with a fault might send them (an incomplete frame, an
    // unknown type).
    bool SendBytes(std::span<const uint8_t> bytes);
    // The controller goes away (unplugged): the server's reads and writes fail.
    void HangUp() { device_.HangUp(); }

  private:
    void OnBytes(std::span<const uint8_t> bytes);

    mutable std::mutex RecordMutex;  // guards everything below
    mutable std::condition_variable received_;
    std::vector<uint8_t> pending_;  // bytes of a frame not complete yet
    std::vector<SimAuxFrame> frames_;
    size_t skipped_bytes_ = 0;
    size_t bytes_received_ = 0;
    SimSerialDevice device_;  // last: its thread stops before the record goes
};

}  // namespace zum::sim
