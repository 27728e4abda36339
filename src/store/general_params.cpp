#include "store/general_params.h"

#include <limits>

namespace zum::store {

int32_t TruncateToInt32(float value) {
    // 2^31 as a single; every single below it converts exactly after truncation.
    constexpr float kLimit = 2147483648.0f;
    if (!(value >= -kLimit && value < kLimit)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

void GeneralParams::RestoreDefaults() {
    GeneralParams defaults;
    defaults.GeneratorComPort = GeneratorComPort;
    std::memcpy(defaults.ModelName, ModelName, sizeof ModelName);
    defaults.VhfGainByte = VhfGainByte;
    defaults.SettleDelayMs = SettleDelayMs;
    defaults.GeneratorType = GeneratorType;
    *this = defaults;
}

bool GeneralParams::Store(int32_t id_sw, float value) {
    const int32_t truncated = TruncateToInt32(value);
    const auto as_u8 = static_cast<uint8_t>(truncated);
    const auto as_u16 = static_cast<uint16_t>(truncated);
    switch (id_sw) {
        case 1:
            LevelOffset = value;
            return true;
        case 2:
            ClientInt2 = truncated;
            return true;
        case 3:
            UnusedParam3 = value;
            return true;
        case 4:
            GeneratorComPort = truncated;
            return true;
        case 5:
            // Exact comparisons: 1.5 or 2.0001 select nothing and leave the text.
            if (value == 1.0f || value == 2.0f) {
                std::memset(ModelName, 0, sizeof ModelName);
                std::memcpy(ModelName, value == 1.0f ? "M4260" : "ZUM7700", value == 1.0f ? 5 : 7);
            }
            return true;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            ClientBytes[id_sw - 6] = as_u8;
            return true;
        case 11:
            ClientReal11 = value;
            return true;
        case 12:
            ClientReal12 = value;
            return true;
        case 13:
            ClientInt13 = truncated;
            return true;
        case 29:
            ClientReal29 = as_u16;
            return true;
        case 30:
            DacChannelAValue = as_u16;
            return true;
        case 31:
            VhfGainByte = as_u8;
            return true;
        case 32:
            SettleDelayMs = as_u16;
            return true;
        case 33:
            GeneratorType = as_u8;
            return true;
        default:
            if (id_sw >= 14 && id_sw <= 28) {
                ClientWords[id_sw - 14] = as_u16;
                return true;
            }
            return false;
    }
}

}  // namespace zum::store
