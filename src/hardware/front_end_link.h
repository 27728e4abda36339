// FrontEndLink: the USB link to the analogue front end (synthesizer, four-channel tuning DAC,
// 16-bit port expander), over one device of the D2XX kind (ftdi_device.h).
//
// What it owns: the device handle (opened once at start-up and kept for the whole run), the
// shared 64 KiB output and input buffers with their counts, and the synchronised flag of the
// command engine. The device is driven in two pin modes in turn: MPSSE, in which the low
// data bus carries I2C to the DAC and the port expander (i2c_sequences.h), and CBUS
// bit-bang, in which three CBUS pins shift the synthesizer's 24-bit words and CBUS3 is read
// back as the sense line. The front-end tuning (front_end_tuning.h) decides what is written
// and when; this class only carries it.
//
// Every operation returns its outcome and prints nothing; the tuning retries and reports.
// Waits for answers are 1 ms polls through the Sleeper, at most 500 of them.
//
// Not thread-safe and no lock of its own: only the thread doing the tuning calls it, and it
// holds EngineMutex (start-up calls it before the acquisition can run).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "hardware/ftdi_device.h"
#include "platform/sleeper.h"
#include "store/general_params.h"

namespace zum::hardware {

// The serial-number text of the front end's device, with its terminating zero: the lookup
// compares these 10 bytes.
inline constexpr char kFrontEndSerial[] = "FTNOV7700";
inline constexpr uint32_t kFrontEndSerialCompareBytes = 10;

// FT_ListDevices' text buffer.
inline constexpr uint32_t kFtListTextBytes = 64;

// Set-up values of the device.
inline constexpr uint32_t kFtUsbInTransferBytes = 65536;
inline constexpr uint32_t kFtUsbOutTransferBytes = 65535;
inline constexpr uint32_t kFtReadTimeoutMs = 5000;
inline constexpr uint32_t kFtWriteTimeoutMs = 5000;
inline constexpr uint8_t kFtLatencyMs = 16;

// Answers are polled for this many times, with this sleep after each empty poll.
inline constexpr int kAnswerPolls = 500;
inline constexpr uint32_t kAnswerPollSleepMs = 1;

inline constexpr uint32_t kLinkBufferBytes = 65536;

class FrontEndLink {
  public:
    // `device`, `sleeper` and `params` must outlive the link; `params` is read at each DAC
    // write (channel A gets DacChannelAValue), so a reload takes effect at the next one.
    FrontEndLink(FtdiDevice& device, platform::Sleeper& sleeper,
                 const store::GeneralParams& params);
    FrontEndLink(const FrontEndLink&) = delete;
    FrontEndLink& operator=(const FrontEndLink&) = delete;

    // The index of the device whose serial number is "FTNOV7700": asks the device count,
    // then each index's serial-number text; when several match, the last (highest index)
    // wins. -1 when none matches or the count cannot be had.
    int FindFrontEndDevice();
    // Opens the device at `device_index` (passed on sign-extended from 16 bits) and keeps
    // its handle. True on success.
    bool Open(int device_index);
    bool IsOpen() const { return handle_ != nullptr; }

    // Reset and MPSSE set-up: FT_ResetDevice; any waiting bytes read and dropped; transfer
    // sizes, characters off, time-outs, latency, bit mode reset then MPSSE; the
    // synchronisation (the previous write's bytes, then the bad command AA, written as one;
    // up to 500 polls for the FA AA echo); the clock set-up and the divisor. False at the
    // first failure. Once an echo has been seen, a later set-up passes even when no answer
    // arrives any more.
    bool MpsseInit();

    // The I2C sequences, each written as one FT_Write from the start of the output buffer.
    // The results of the writes are not used; I2cWriteByte polls for the acknowledge bit and
    // returns true when the byte was acknowledged.
    void I2cPreamble();
    void I2cStart();
    void I2cStop();
    bool I2cWriteByte(uint8_t byte);

    // The DAC's set-up write for its four channels (address C0). The acknowledge of its last
    // byte is the result; the stop is sent after it in any case.
    bool DacInit();
    // Channel A = DacChannelAValue, then `dac_b`, `dac_c`, `dac_d`, each as its low 12 bits
    // (bits 8-11, then bits 0-7).
    bool DacWrite(uint16_t dac_b, uint16_t dac_c, uint16_t dac_d);
    // Port 0 and port 1 of the port expander (address 42), behind a stop condition that
    // ends a transaction an earlier failure may have left open.
    bool ExpanderWrite(uint8_t port0, uint8_t port1);
    // DacWrite and ExpanderWrite end at a byte that is not acknowledged, with false and
    // without the stop condition (the next transaction's stop closes the bus).

    // Shifts a 24-bit synthesizer word out on CBUS (most significant bit first: data, clock
    // up, clock down per bit; then latch enable up and down), one FT_SetBitMode per pin
    // change, 75 in all. 0 on success, nonzero at the first failed call. Leaves the device
    // in CBUS bit-bang mode: the MPSSE set-up must be made again afterwards.
    int PllShiftWord(uint32_t word);

    // The sense line: CBUS bit-bang with all outputs low, then the pin levels. True when both
    // calls succeed and CBUS3 is high.
    bool ReadSense();

    // An MPSSE synchronisation has seen the echo (it stays set until a later one reads
    // answers without it).
    bool Synchronised() const { return synchronised_; }
    // Bytes of the last write: the next synchronisation sends them again before AA.
    uint32_t OutputCount() const { return output_count_; }

  private:
    // Writes the first `count` bytes of the output buffer (count becomes OutputCount).
    // True when the call succeeded and took every byte.
    bool WriteOutput(uint32_t count);
    // Copies `bytes` to the start of the output buffer and writes them.
    bool WriteSequence(std::span<const uint8_t> bytes);
    // Polls the receive queue until at least `wanted` bytes wait: their number, or 0 after a
    // failed poll or 500 empty ones.
    uint32_t PollReceiveQueue(uint32_t wanted);
    // Reads `count` waiting bytes into the input buffer; the bytes read.
    uint32_t ReadInput(uint32_t count);
    // A 12-bit DAC value as its two bytes.
    bool WriteDacValue(uint16_t value);

    FtdiDevice& device_;
    platform::Sleeper& sleeper_;
    const store::GeneralParams& params_;

    FtHandle handle_ = nullptr;
    std::vector<uint8_t> output_;  // kLinkBufferBytes, shared by every write
    std::vector<uint8_t> input_;   // kLinkBufferBytes, shared by every read
    uint32_t output_count_ = 0;    // bytes of the last write
    uint32_t bytes_written_ = 0;
    uint32_t queue_count_ = 0;
    uint32_t bytes_read_ = 0;
    bool synchronised_ = false;
};

}  // namespace zum::hardware
