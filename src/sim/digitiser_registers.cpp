#include "sim/digitiser_registers.h"

namespace zum::sim {

namespace {
constexpr double kTwoPow32 = 4294967296.0;
}  // namespace

double DigitiserRegisters::NcoFrequencyHz() const {
    return static_cast<double>(nco_word) * adc_clock_hz / kTwoPow32;
}

double DigitiserRegisters::DdsFrequencyHz() const {
    return static_cast<double>(DdsFrequencyWord()) * kDdsClockHz / kTwoPow32;
}

void ApplyPacket(DigitiserRegisters& registers, const DecodedPacket& packet) {
    registers.mode_byte0 = packet.mode_byte0;
    registers.mode_byte1 = packet.mode_byte1;
    switch (packet.kind) {
        case PacketKind::kTrackingDds:
        case PacketKind::kInitialRecord:
            for (size_t i = 0; i < packet.write_count; ++i) {
                const RegisterWrite& write = packet.writes[i];
                if (write.reg < kDdsRegisterCount) registers.dds[write.reg] = write.value;
            }
            break;
        case PacketKind::kPathSelect:
            registers.path_code = packet.path_code;
            registers.conversion_path = packet.ConversionPath();
            break;
        case PacketKind::kFilterAtten:
            registers.hf_filter_bits = packet.hf_filter_bits;
            registers.filter_control = packet.filter_control;
            break;
        case PacketKind::kNco:
            registers.nco_word = packet.nco_word;
            break;
        case PacketKind::kSampleRate:
            registers.sampling_index = packet.sampling_index;
            if (packet.sampling_index >= 0 &&
                static_cast<size_t>(packet.sampling_index) < kAdcClockByIndexHz.size())
                registers.adc_clock_hz =
                    kAdcClockByIndexHz[static_cast<size_t>(packet.sampling_index)];
            break;
        case PacketKind::kUpdateBegin:
        case PacketKind::kUpdateEnd:
            break;
    }
}

}  // namespace zum::sim
