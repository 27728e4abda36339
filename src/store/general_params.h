// GeneralParams: the numbered settings 1 to 33 of tblGeneralParam, held in memory.
//
// The settings tables' loader writes the defaults and then the stored values; the
// identification commands report several of them to the client, the hardware and the
// engine read the rest. Main thread writes (start-up, reload under EngineMutex); the
// acquisition thread reads.
#pragma once

#include <cstdint>
#include <cstring>

namespace zum::store {

struct GeneralParams {
    float LevelOffset = 0.0f;          // IdSw 1: dB added to every measured level
    int32_t ClientInt2 = 30;           // IdSw 2: command 3, value 1
    float UnusedParam3 = 0.1f;         // IdSw 3: loaded and kept
    int32_t GeneratorComPort = 0;      // IdSw 4: COM port of the generator's GPIB adapter
    char ModelName[8] = {};            // IdSw 5: 1 -> "M4260", 2 -> "ZUM7700"
    uint8_t ClientBytes[5] = {};       // IdSw 6..10: command 2 (IdSw 10 is sent as 0x55/0)
    double ClientReal11 = 30000000.0;  // IdSw 11: command 3, value 3
    double ClientReal12 = 9000.0;      // IdSw 12: command 3, value 4
    int32_t ClientInt13 = 1;           // IdSw 13: command 3, value 2
    uint16_t ClientWords[15] = {1, 1200, 1200, 1,    1200, 1, 1200, 1200,
                                1, 1200, 1,    1200, 1200, 1, 1200};  // IdSw 14..28: command 4
    double ClientReal29 = 5000.0;     // IdSw 29: command 3, value 5 (a 16-bit value)
    uint16_t DacChannelAValue = 100;  // IdSw 30: fixed value of front-end DAC channel A
    uint8_t VhfGainByte = 0;          // IdSw 31: driver command 29 byte at or above 30 MHz
    uint16_t SettleDelayMs = 0;       // IdSw 32: wait after a VHF front-end update
    uint8_t GeneratorType = 0;        // IdSw 33: outside generator model, 0 or 1

    // The byte of IdSw 6..10 (index 6 to 10).
    uint8_t ClientByte(int id_sw) const { return ClientBytes[id_sw - 6]; }
    // The word of IdSw 14..28.
    uint16_t ClientWord(int id_sw) const { return ClientWords[id_sw - 14]; }

    // Writes the default of every parameter that has one. IdSw 4, 5 and 31 to 33 have none
    // and keep their values, so a reload forgets only the others when their rows are gone.
    void RestoreDefaults();
    // Stores the value of a tblGeneralParam row (always read as a single) into the
    // parameter of its IdSw with that parameter's conversion: floats as they are; integers
    // truncated toward zero, then cut to the field's width; 11 and 12 widened; 29 truncated,
    // cut to 16 bits unsigned and widened; 5 selects the model text by exact value. False
    // for an IdSw outside 1..33, which changes nothing.
    bool Store(int32_t id_sw, float value);
};

// A single truncated toward zero to a 32-bit integer, as the instrument PC's conversion
// does it: values outside the range (and NaN) give 0x80000000.
int32_t TruncateToInt32(float value);

}  // namespace zum::store
