// The adapter's MPSSE command engine: the byte stream the server writes in MPSSE mode, the
// subset of commands the front-end link uses, the data clock, and the pins of the low and
// high data bytes.
//
// The engine keeps an incomplete command until the rest arrives, as the device's own buffer
// does. Pin writes to the low byte (0x80) and the edges of the clocking commands (0x11 bytes
// out on the falling edge, 0x22 bits in on the rising edge, most significant bit first) go to
// the circuit on the low byte as they happen: ADBUS0 is the data clock, ADBUS1 data out,
// ADBUS2 data in. Every byte outside the subset is a bad command, answered FA and the byte.
// The high byte (0x82) is recorded and drives nothing the model follows. The return clock
// (ADBUS7) is not wired, so with adaptive clocking on the engine waits for it for ever at the
// first clocking command: that command and everything after it until the next reset or mode
// change are lost, and nothing answers.
//
// Not thread-safe: the simulated front end calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zum::sim {

// The MPSSE engine's set-up since it was last entered (its power-on values until set).
struct SimMpsseSetup {
    bool divide_by_5 = true;  // master clock 12 MHz instead of 60 MHz
    bool adaptive_clocking = false;
    bool three_phase_clocking = false;
    uint8_t drive_zero_low = 0;   // pins of the low byte that only drive low (open drain)
    uint8_t drive_zero_high = 0;  // likewise for the high byte
    bool loopback = false;        // data out looped back to data in
    uint16_t divisor = 0;
    uint8_t low_value = 0, low_direction = 0;    // last 0x80 pin write (direction 1 = output)
    uint8_t high_value = 0, high_direction = 0;  // last 0x82 pin write
    uint32_t send_immediates = 0;
    uint32_t bad_commands = 0;  // bytes answered with FA and the byte

    // Frequency of the data clock on ADBUS0.
    double ClockHz() const { return (divide_by_5 ? 12.0e6 : 60.0e6) / ((1.0 + divisor) * 2.0); }
};

// What the engine drives on the low data byte (ADBUS0-7) at one moment, and when.
struct SimDataBusDrive {
    uint8_t value = 0xFF;       // levels of the outputs
    uint8_t direction = 0x00;   // bit k: ADBUSk is an output
    uint8_t drive_zero = 0x00;  // outputs that only drive low: set to 1 they release the pin
    uint32_t command = 0;       // commands executed so far
    double clock_hz = 0.0;      // the data clock
    bool clocking = false;      // the change is an edge of a clocking command
};

// The circuit on the low data byte.
class SimDataBusWiring {
  public:
    virtual ~SimDataBusWiring() = default;
    // What the engine drives changed.
    virtual void DriveDataBus(const SimDataBusDrive& drive) = 0;
    // The levels of the eight pins (bit k: ADBUSk high).
    virtual uint8_t DataBusLevels() const = 0;
};

class SimMpsseEngine {
  public:
    // `wiring` must outlive the engine.
    explicit SimMpsseEngine(SimDataBusWiring& wiring) : wiring_(wiring) {}

    // MPSSE mode is entered (again): the power-on set-up, no pending command, every pin of
    // the low byte an input.
    void Enter();
    // Another mode is selected: the pending command is dropped and every pin of the low byte
    // released. Setup() keeps what it reported until the engine is entered again.
    void Leave();
    // The device is reset: a half-received command is dropped and a stalled engine restarts.
    void Reset();
    // Bytes written in MPSSE mode; returns the answers they produce, in order.
    std::vector<uint8_t> Feed(const uint8_t* bytes, size_t count);

    // Off: bad commands are not answered (a fault).
    void SetEchoesBadCommands(bool echo) { echoes_bad_commands_ = echo; }

    const SimMpsseSetup& Setup() const { return setup_; }
    // The levels of the low byte's pins.
    uint8_t PinLevels() const { return wiring_.DataBusLevels(); }

  private:
    class ClockingCommand;

    void Execute(const uint8_t* command, size_t length, std::vector<uint8_t>& answers);
    bool StallsOnClocking();
    void ClockBytesOut(const uint8_t* data, size_t count);
    void ClockBitsIn(int bits, std::vector<uint8_t>& answers);
    void SetLowPins(uint8_t value, uint8_t direction);
    void SetPin(uint8_t pin, bool high);
    void DriveLowPins();

    SimDataBusWiring& wiring_;
    SimMpsseSetup setup_;
    bool echoes_bad_commands_ = true;
    std::vector<uint8_t> pending_;  // an incomplete command
    bool stalled_ = false;
    uint32_t commands_ = 0;  // commands executed since power-on
    bool clocking_ = false;
    uint8_t pin_value_ = 0xFF;
    uint8_t pin_direction_ = 0x00;
    uint8_t read_shift_ = 0;
};

}  // namespace zum::sim
