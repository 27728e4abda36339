// The front end's I2C bus: its two lines, the start and stop conditions and bytes the master
// makes on them, and the slaves that answer.
//
// Both lines have pull-ups. The master drives each line low, releases it, or (SDA only, a
// push-pull driver set to 1) forces it high against a slave. Every change of the master's
// drive is applied SCL first and then SDA, so a wrong order shows up as a stray start or stop
// condition. The slaves follow the bus like real I2C slaves: they sample SDA on SCL rising,
// acknowledge by holding SDA low from the falling edge after the eighth bit to the falling
// edge after the ninth, and ignore everything after a refused byte until the next start or
// stop. A clocking command faster than fast-mode I2C is not followed at all: the slaves see
// none of its edges. Timing is counted in the master's commands.
//
// Not thread-safe: the simulated front end calls it under its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zum::sim {

// Fastest SCL the slaves follow (fast-mode I2C).
inline constexpr double kI2cMaxSclHz = 400.0e3;

// One I2C transaction as the bus carried it, from its start condition.
struct SimI2cTransaction {
    std::vector<uint8_t> bytes{};  // every byte clocked, the address first
    size_t acknowledged = 0;       // leading bytes acknowledged (the address counts)
    bool stopped = false;  // ended by a stop condition (false: repeated start, or still open)
    // Timing in MPSSE commands: from the start condition to SCL going low, and from SCL
    // going high to the stop condition.
    uint32_t start_hold_commands = 0;
    uint32_t stop_setup_commands = 0;
    double scl_hz = 0.0;  // data clock of the first byte
};

// A device on the bus. Only writes are part of the front end's use: a slave answers its
// write address and takes the data bytes that follow.
class SimI2cSlave {
  public:
    explicit SimI2cSlave(uint8_t write_address) : write_address_(write_address) {}
    virtual ~SimI2cSlave() = default;

    // An absent slave answers nothing (a fault).
    void SetPresent(bool present) { present_ = present; }
    // Whether the slave acknowledges `address` (8 bits, the read bit included).
    bool Answers(uint8_t address) const { return present_ && address == write_address_; }
    // An acknowledged data byte; `index` 0 is the first byte after the address. It takes
    // effect as it is acknowledged.
    virtual void Receive(size_t index, uint8_t byte) = 0;

  private:
    uint8_t write_address_;
    bool present_ = true;
};

// What the master does to a line.
enum class I2cLineDrive : uint8_t {
    kLow,
    kReleased,  // the pull-up or a slave decides
    kHigh,      // driven high: the master's driver wins over a slave holding the line low
};

// When a change of the master's drive happens.
struct I2cMasterTiming {
    uint32_t command = 0;   // the master's commands so far: the unit of the timing figures
    double clock_hz = 0.0;  // the master's data clock
    bool clocking = false;  // the edges come from a clocking command at clock_hz
};

class SimI2cBus {
  public:
    // Adds a slave (not owned; it must outlive the bus). A transaction goes to the first
    // slave that answers its address.
    void Attach(SimI2cSlave& slave) { slaves_.push_back(&slave); }
    // >= 0: in every transaction the byte at this position (0 = the address) is not
    // acknowledged; 0 means no slave acknowledges anything. Negative: no such fault.
    void SetRefusedBytePosition(int position) { refused_byte_position_ = position; }

    // The master's drive of the two lines changed.
    void Drive(I2cLineDrive scl, I2cLineDrive sda, const I2cMasterTiming& timing);

    bool SclLevel() const { return scl_; }
    bool SdaLevel() const { return sda_; }

    // Transactions in which at least the address was acknowledged, so far.
    uint32_t AcknowledgedTransactions() const { return acknowledged_transactions_; }
    // The most recent transactions (at most 4096), oldest first, the open one last;
    // ClearTransactions forgets the closed ones.
    std::vector<SimI2cTransaction> Transactions() const;
    void ClearTransactions() { log_.clear(); }

  private:
    bool SdaFromDrive() const;
    void OnStart();
    void OnStop();
    void OnSclRise();
    void OnSclFall();
    void ByteReceived(uint8_t byte);
    void CloseTransaction(bool stopped);

    std::vector<SimI2cSlave*> slaves_;
    int refused_byte_position_ = -1;

    // The lines.
    I2cLineDrive sda_drive_ = I2cLineDrive::kReleased;
    bool scl_ = true;
    bool sda_ = true;
    I2cMasterTiming now_;

    // The transaction under way and the addressed slave.
    std::optional<SimI2cTransaction> open_transaction_;
    std::deque<SimI2cTransaction> log_;
    uint32_t acknowledged_transactions_ = 0;
    bool receiving_ = false;
    int bits_ = 0;
    uint8_t shift_ = 0;
    size_t byte_index_ = 0;
    SimI2cSlave* target_ = nullptr;
    bool slave_holds_sda_ = false;
    uint32_t start_command_ = 0;
    uint32_t scl_rise_command_ = 0;
    bool start_hold_pending_ = false;
};

}  // namespace zum::sim
