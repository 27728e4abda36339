#include "sim/sim_i2c_bus.h"

#include <utility>

#include "sim/capped_log.h"

namespace zum::sim {
namespace {

constexpr size_t kMaxRecordedTransactions = 4096;
constexpr size_t kMaxTransactionBytes = 4096;

}  // namespace

void SimI2cBus::Drive(I2cLineDrive scl_drive, I2cLineDrive sda_drive,
                      const I2cMasterTiming& timing) {
    sda_drive_ = sda_drive;
    now_ = timing;
    const bool slaves_follow = !(timing.clocking && timing.clock_hz > kI2cMaxSclHz);
    const bool scl = scl_drive != I2cLineDrive::kLow;
    if (scl != scl_) {
        scl_ = scl;
        if (slaves_follow && scl_) OnSclRise();
        if (slaves_follow && !scl_) OnSclFall();
    }
    const bool sda = SdaFromDrive();  // after the slave's answer to the clock edge
    if (sda != sda_) {
        sda_ = sda;
        if (slaves_follow && scl_ && sda_) OnStop();
        if (slaves_follow && scl_ && !sda_) OnStart();
    }
}

std::vector<SimI2cTransaction> SimI2cBus::Transactions() const {
    std::vector<SimI2cTransaction> log(log_.begin(), log_.end());
    if (open_transaction_) log.push_back(*open_transaction_);
    return log;
}

bool SimI2cBus::SdaFromDrive() const {
    switch (sda_drive_) {
        case I2cLineDrive::kLow:
            return false;
        case I2cLineDrive::kHigh:
            return true;
        case I2cLineDrive::kReleased:
            break;
    }
    return !slave_holds_sda_;
}

void SimI2cBus::OnStart() {
    CloseTransaction(false);
    open_transaction_ = SimI2cTransaction{};
    start_command_ = now_.command;
    start_hold_pending_ = true;
    receiving_ = true;
    bits_ = 0;
    byte_index_ = 0;
    target_ = nullptr;
    slave_holds_sda_ = false;
}

void SimI2cBus::OnStop() {
    if (open_transaction_) {
        open_transaction_->stop_setup_commands = now_.command - scl_rise_command_;
        CloseTransaction(true);
    }
    receiving_ = false;
    slave_holds_sda_ = false;
}

void SimI2cBus::OnSclRise() {
    scl_rise_command_ = now_.command;
    if (receiving_ && bits_ < 8) {
        shift_ = static_cast<uint8_t>((shift_ << 1) | (sda_ ? 1 : 0));
        ++bits_;
    }
}

void SimI2cBus::OnSclFall() {
    if (start_hold_pending_ && open_transaction_) {
        open_transaction_->start_hold_commands = now_.command - start_command_;
    }
    start_hold_pending_ = false;
    if (!receiving_) return;
    if (bits_ == 8) {
        ByteReceived(shift_);
        bits_ = 9;
    } else if (bits_ == 9) {
        slave_holds_sda_ = false;  // end of the acknowledge clock
        bits_ = 0;
        ++byte_index_;
    }
}

void SimI2cBus::ByteReceived(uint8_t byte) {
    SimI2cTransaction& t = *open_transaction_;
    if (t.bytes.size() < kMaxTransactionBytes) t.bytes.push_back(byte);
    if (byte_index_ == 0) {
        t.scl_hz = now_.clock_hz;
        for (SimI2cSlave* slave : slaves_) {
            if (slave->Answers(byte)) {
                target_ = slave;
                break;
            }
        }
    }
    const bool refused =
        target_ == nullptr || refused_byte_position_ == static_cast<int>(byte_index_);
    if (refused) {
        receiving_ = false;  // the slave ignores the bus until the next start or stop
        return;
    }
    slave_holds_sda_ = true;
    ++t.acknowledged;
    if (byte_index_ == 0) return;
    target_->Receive(byte_index_ - 1, byte);
}

void SimI2cBus::CloseTransaction(bool stopped) {
    if (!open_transaction_) return;
    open_transaction_->stopped = stopped;
    if (open_transaction_->acknowledged > 0) ++acknowledged_transactions_;
    PushCapped(log_, std::move(*open_transaction_), kMaxRecordedTransactions);
    open_transaction_.reset();
}

}  // namespace zum::sim
