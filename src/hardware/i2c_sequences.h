// The byte sequences the front-end link writes to the USB device's command engine (MPSSE),
// and the pin bytes of its CBUS bit-bang mode.
//
// In MPSSE mode the low data bus carries I2C to the tuning DAC and the port expander: AD0 is
// the clock (SCL), AD1 drives the data line (SDA) and AD2 reads it back; the high-byte pin
// AC6 marks a transaction by going low. Each pin state of a start or stop condition is
// repeated to stretch its timing on the bus. In CBUS bit-bang mode CBUS0-2 carry the
// synthesizer's clock, data and latch enable, CBUS3 is the sense line read back.
//
// Pure constants and functions over bytes; the link (front_end_link.h) writes them, the
// tests compare against them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zum::hardware {

// ---- Synchronisation and clock set-up -----------------------------------------------------

// A command the engine does not know; it answers with kMpsseBadCommandEcho followed by the
// byte itself, which tells the link that it and the engine agree where commands begin.
inline constexpr uint8_t kMpsseBadCommand = 0xAA;
inline constexpr uint8_t kMpsseBadCommandEcho = 0xFA;

// 60 MHz master clock (divide-by-5 off), adaptive clocking off, three-phase data clocking on,
// drive-only-zero on AD0-AD2 and on no high-byte pin, loopback off.
inline constexpr std::array<uint8_t, 7> kMpsseClockSetup = {0x8A, 0x97, 0x8C, 0x9E,
                                                            0x07, 0x00, 0x85};
// Clock divisor 200: 60 MHz / ((1 + 200) x 2), about 149 kHz on SCL, about 99.5 kbit/s with
// three-phase clocking.
inline constexpr std::array<uint8_t, 3> kMpsseClockDivisor = {0x86, 0xC8, 0x00};

// True when `received` holds the echo of the bad command: kMpsseBadCommandEcho directly
// followed by kMpsseBadCommand, anywhere in it.
bool ContainsBadCommandEcho(std::span<const uint8_t> received);

// ---- I2C on the low data bus --------------------------------------------------------------

// Low byte all high with AD2 an input (direction FB); high byte FF with only AC6 an output,
// driven high.
inline constexpr std::array<uint8_t, 6> kI2cPreamble = {0x80, 0xFF, 0xFB, 0x82, 0xFF, 0x40};

// Start condition: SDA low with SCL high, then both low (four writes each); AC6 driven low.
inline constexpr size_t kI2cStartBytes = 27;
std::array<uint8_t, kI2cStartBytes> I2cStartSequence();

// Stop condition: both low, SCL high, SDA high (four writes each); AC6 back high.
inline constexpr size_t kI2cStopBytes = 39;
std::array<uint8_t, kI2cStopBytes> I2cStopSequence();

// One byte: clocked out on the falling edge, most significant bit first; SDA released; one
// bit clocked in on the rising edge (the acknowledge, 0 = acknowledged, in bit 0 of the
// answer); send immediate.
inline constexpr size_t kI2cWriteByteBytes = 10;
std::array<uint8_t, kI2cWriteByteBytes> I2cWriteByteSequence(uint8_t byte);

// 8-bit write addresses of the two I2C devices.
inline constexpr uint8_t kDacI2cAddress = 0xC0;
inline constexpr uint8_t kExpanderI2cAddress = 0x42;

// The DAC's set-up write for channels A to D (after the address): per channel its select
// byte, then 80 00.
inline constexpr std::array<uint8_t, 12> kDacSetupBytes = {0x40, 0x80, 0x00, 0x02, 0x80, 0x00,
                                                           0x04, 0x80, 0x00, 0x06, 0x80, 0x00};

// ---- CBUS bit-bang ------------------------------------------------------------------------

// The FT_SetBitMode mask in CBUS bit-bang mode: directions in the high nibble (CBUS0-2
// outputs, CBUS3 an input), levels in the low nibble.
inline constexpr uint8_t kCbusDirections = 0x70;
inline constexpr uint8_t kCbusClock = 0x01;        // CBUS0: synthesizer clock
inline constexpr uint8_t kCbusData = 0x02;         // CBUS1: synthesizer data
inline constexpr uint8_t kCbusLatchEnable = 0x04;  // CBUS2: synthesizer latch enable
inline constexpr uint8_t kCbusSense = 0x08;        // CBUS3: sense line (read back)

// Bits in one synthesizer word.
inline constexpr int kSynthesizerWordBits = 24;

}  // namespace zum::hardware
