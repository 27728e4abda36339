// Control functions of the fake D2XX library the binding tests load (besides the twelve
// FT_* entry points). The tests look them up in the same loaded library, so they see the
// state the binding's calls left.
#pragma once

#include <cstdint>

extern "C" {

// Forgets the call log; every FT_* function returns `status` from now on. With `wide_outputs`
// set, values are written back as 64-bit words (a library whose DWORD is unsigned long),
// the upper half filled with ones; otherwise as 32-bit words.
typedef void (*FakeFtdiResetFn)(uint32_t status, int wide_outputs);
// The calls so far, each followed by ';': "FT_Open -1;", "FT_Write 8A 97;" (the arguments
// as the library received them, bytes in hexadecimal); "bad handle" after a call whose handle
// was not the one FT_Open gave.
typedef const char* (*FakeFtdiCallLogFn)(void);

void FakeFtdiReset(uint32_t status, int wide_outputs);
const char* FakeFtdiCallLog(void);

}  // extern "C"

// What the fake hands out and answers.
inline constexpr uint32_t kFakeFtdiDeviceCount = 2;
inline constexpr uint32_t kFakeFtdiQueueBytes = 3;
inline constexpr uint8_t kFakeFtdiPins = 0x08;
