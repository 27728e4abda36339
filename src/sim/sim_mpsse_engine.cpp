#include "sim/sim_mpsse_engine.h"

namespace zum::sim {
namespace {

// The pins of the low byte the clocking commands use.
constexpr uint8_t kClockPin = 0x01;    // ADBUS0
constexpr uint8_t kDataOutPin = 0x02;  // ADBUS1
constexpr uint8_t kDataInPin = 0x04;   // ADBUS2

// MPSSE opcodes of the subset.
enum MpsseOpcode : uint8_t {
    kSetLowPins = 0x80,
    kSetHighPins = 0x82,
    kClockBytesOutFalling = 0x11,
    kClockBitsInRising = 0x22,
    kSendImmediate = 0x87,
    kLoopbackOn = 0x84,
    kLoopbackOff = 0x85,
    kSetDivisor = 0x86,
    kDivideBy5Off = 0x8A,
    kDivideBy5On = 0x8B,
    kThreePhaseOn = 0x8C,
    kThreePhaseOff = 0x8D,
    kAdaptiveOn = 0x96,
    kAdaptiveOff = 0x97,
    kDriveZeroOnly = 0x9E,
};
constexpr uint8_t kBadCommandReply = 0xFA;

// Length of the MPSSE command at the start of `bytes`, or 0 while it is incomplete. A byte
// outside the subset is a one-byte bad command.
size_t MpsseCommandLength(const uint8_t* bytes, size_t available) {
    size_t length = 1;
    switch (bytes[0]) {
        case kSetLowPins:
        case kSetHighPins:
        case kSetDivisor:
        case kDriveZeroOnly:
            length = 3;
            break;
        case kClockBitsInRising:
            length = 2;
            break;
        case kClockBytesOutFalling:
            if (available < 3) return 0;
            length = 3 + 1 + (bytes[1] | (size_t{bytes[2]} << 8));
            break;
        default:
            break;
    }
    return available >= length ? length : 0;
}

}  // namespace

// Marks the pin changes of one clocking command as its clock edges.
class SimMpsseEngine::ClockingCommand {
  public:
    explicit ClockingCommand(SimMpsseEngine& engine) : engine_(engine) { engine_.clocking_ = true; }
    ~ClockingCommand() { engine_.clocking_ = false; }
    ClockingCommand(const ClockingCommand&) = delete;
    ClockingCommand& operator=(const ClockingCommand&) = delete;

  private:
    SimMpsseEngine& engine_;
};

void SimMpsseEngine::Enter() {
    setup_ = SimMpsseSetup{};
    pending_.clear();
    stalled_ = false;
    SetLowPins(0xFF, 0x00);
}

void SimMpsseEngine::Leave() {
    pending_.clear();
    stalled_ = false;
    SetLowPins(0xFF, 0x00);
}

void SimMpsseEngine::Reset() {
    pending_.clear();
    stalled_ = false;
}

std::vector<uint8_t> SimMpsseEngine::Feed(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> answers;
    if (stalled_) return answers;  // a stalled engine takes nothing more in
    pending_.insert(pending_.end(), bytes, bytes + count);
    size_t done = 0;
    while (done < pending_.size() && !stalled_) {
        const size_t length = MpsseCommandLength(pending_.data() + done, pending_.size() - done);
        if (length == 0) break;
        Execute(pending_.data() + done, length, answers);
        done += length;
    }
    if (stalled_) done = pending_.size();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
    return answers;
}

void SimMpsseEngine::Execute(const uint8_t* command, size_t length, std::vector<uint8_t>& answers) {
    ++commands_;
    switch (command[0]) {
        case kSetLowPins:
            setup_.low_value = command[1];
            setup_.low_direction = command[2];
            SetLowPins(command[1], command[2]);
            break;
        case kSetHighPins:
            setup_.high_value = command[1];
            setup_.high_direction = command[2];
            break;
        case kClockBytesOutFalling:
            ClockBytesOut(command + 3, length - 3);
            break;
        case kClockBitsInRising:
            ClockBitsIn(command[1] + 1, answers);
            break;
        case kSendImmediate:
            ++setup_.send_immediates;
            break;
        case kLoopbackOn:
        case kLoopbackOff:
            setup_.loopback = command[0] == kLoopbackOn;
            break;
        case kSetDivisor:
            setup_.divisor = static_cast<uint16_t>(command[1] | (command[2] << 8));
            break;
        case kDivideBy5Off:
        case kDivideBy5On:
            setup_.divide_by_5 = command[0] == kDivideBy5On;
            break;
        case kThreePhaseOn:
        case kThreePhaseOff:
            setup_.three_phase_clocking = command[0] == kThreePhaseOn;
            break;
        case kAdaptiveOn:
        case kAdaptiveOff:
            setup_.adaptive_clocking = command[0] == kAdaptiveOn;
            break;
        case kDriveZeroOnly:
            setup_.drive_zero_low = command[1];
            setup_.drive_zero_high = command[2];
            DriveLowPins();  // a pin set to 1 may now release its line
            break;
        default:
            ++setup_.bad_commands;
            if (echoes_bad_commands_) answers.insert(answers.end(), {kBadCommandReply, command[0]});
            break;
    }
}

bool SimMpsseEngine::StallsOnClocking() {
    if (setup_.adaptive_clocking) stalled_ = true;
    return stalled_;
}

void SimMpsseEngine::ClockBytesOut(const uint8_t* data, size_t count) {
    if (StallsOnClocking()) return;
    ClockingCommand clocking(*this);
    for (size_t i = 0; i < count; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            SetPin(kDataOutPin, ((data[i] >> bit) & 1) != 0);
            SetPin(kClockPin, true);
            SetPin(kClockPin, false);
        }
    }
}

void SimMpsseEngine::ClockBitsIn(int bits, std::vector<uint8_t>& answers) {
    if (StallsOnClocking()) return;
    ClockingCommand clocking(*this);
    for (int i = 0; i < bits; ++i) {
        SetPin(kClockPin, true);
        const bool level = setup_.loopback ? (pin_value_ & kDataOutPin) != 0
                                           : (wiring_.DataBusLevels() & kDataInPin) != 0;
        read_shift_ = static_cast<uint8_t>((read_shift_ << 1) | (level ? 1 : 0));
        SetPin(kClockPin, false);
    }
    // Bits enter the shift register at bit 0; the bits above keep what it held before.
    answers.push_back(read_shift_);
}

void SimMpsseEngine::SetLowPins(uint8_t value, uint8_t direction) {
    pin_value_ = value;
    pin_direction_ = direction;
    DriveLowPins();
}

void SimMpsseEngine::SetPin(uint8_t pin, bool high) {
    pin_value_ = static_cast<uint8_t>(high ? (pin_value_ | pin) : (pin_value_ & ~pin));
    DriveLowPins();
}

void SimMpsseEngine::DriveLowPins() {
    wiring_.DriveDataBus({.value = pin_value_,
                          .direction = pin_direction_,
                          .drive_zero = setup_.drive_zero_low,
                          .command = commands_,
                          .clock_hz = setup_.ClockHz(),
                          .clocking = clocking_});
}

}  // namespace zum::sim
