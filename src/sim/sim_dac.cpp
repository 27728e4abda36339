#include "sim/sim_dac.h"

namespace zum::sim {
namespace {

uint16_t DacValue(uint8_t upper, uint8_t lower) {
    return static_cast<uint16_t>(((upper & 0x0F) << 8) | lower);
}

}  // namespace

void SimDac::Receive(size_t index, uint8_t byte) {
    if (index == 0) {
        const int top = byte >> 6;
        command_ = top == 0 ? Command::kFastWrite : top == 1 ? Command::kSetUp : Command::kOther;
    }
    switch (command_) {
        case Command::kFastWrite:
            if (index % 2 == 0) {
                upper_ = byte;
            } else {
                const size_t channel = (index / 2) % 4;
                values_[channel] = DacValue(upper_, byte);
            }
            break;
        case Command::kSetUp:
            if (index % 3 == 0) {
                channel_ = (byte >> 1) & 0x03;
            } else if (index % 3 == 1) {
                upper_ = byte;
            } else {
                values_[channel_] = DacValue(upper_, byte);
                configured_channels_ |= static_cast<uint8_t>(1u << channel_);
            }
            break;
        case Command::kOther:
            break;
    }
}

}  // namespace zum::sim
