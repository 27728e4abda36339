// The outside signal generator behind the GPIB adapter: the calibration source above 30 MHz.
//
// The adapter sits on its own serial port (general parameter 4, GeneratorComPort, 9600 baud)
// and takes its own commands beginning with "++"; every other line goes over the GPIB bus to
// the generator, which understands SCPI. The port is open only while a calibration sweep
// runs: the calibration start opens it and attaches the generator, the stop releases the
// generator and closes it. While it is closed every operation here returns at once, without
// a byte, a wait or a console line, which makes the calls from every tuning harmless outside
// calibration. Each command is one write of its text (ending in CR LF, no terminating zero)
// followed by a 50 ms wait whatever the write's outcome; a failed write prints
// "WriteSerialPort error\n" and the sequence goes on. Nothing is read back.
//
// Callers: the calibration commands on the main thread (OpenPort, GenAttach, GenRelease,
// ClosePort, SetOutsideGeneratorLevel), the tuning on the thread doing it (GenSetOutput from
// PrepareTuning, GenSetFrequencyLevel from the calibration point's tuning and from the
// tracking packet). The waits run on the calling thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "hardware/aux_serial_port.h"
#include "hardware/tracking_outputs.h"
#include "platform/console.h"
#include "platform/sleeper.h"
#include "store/general_params.h"

namespace zum::hardware {

// The wait after every command to the adapter.
inline constexpr uint32_t kGeneratorCommandWaitMs = 50;
// The further wait of GeneratorType 1 after its output is switched on.
inline constexpr uint32_t kGeneratorType1OutputWaitMs = 100;
// The generator's GPIB address by GeneratorType.
inline constexpr int kGeneratorType0Address = 19;
inline constexpr int kGeneratorType1Address = 2;
// OutsideGeneratorLevel is a level at the antenna input in dBuV; the generator is set in dBm
// (50 ohm system).
inline constexpr float kGeneratorDbuvPerDbm = 107.0f;
// The command text buffer. The widest text (a level of -FLT_MAX, 58 bytes) fits.
inline constexpr size_t kGeneratorCommandBytes = 128;

class SignalGenerator final : public OutsideGeneratorLink {
  public:
    // Every reference must outlive the generator. GeneratorComPort and GeneratorType are
    // read from `params` at each call, so a settings reload takes effect at the next one.
    SignalGenerator(SerialPortLayer& ports, const store::GeneralParams& params,
                    platform::Sleeper& sleeper);
    SignalGenerator(const SignalGenerator&) = delete;
    SignalGenerator& operator=(const SignalGenerator&) = delete;

    // Calibration start: IntiSerialPort on port GeneratorComPort at 9600 baud (a port still
    // open is closed first). Returns its result; after a failure the port stays closed and
    // every operation silent.
    int OpenPort();
    // Calibration stop: closes the port if it is open; it is closed afterwards.
    void ClosePort();
    bool PortOpen() const;

    // The calibration table's known signal level in dBuV (CalGenLevel), used by the next
    // frequency and level commands.
    void SetOutsideGeneratorLevel(float level_dbuv);
    float OutsideGeneratorLevel() const;

    // "++addr 19" (GeneratorType 0) or "++addr 2" (GeneratorType 1), then "++mode 0",
    // "++mode 1", "++auto 0". Any other GeneratorType writes no address command, but its
    // 50 ms wait still comes. 200 ms in all.
    void GenAttach();
    // "OUTP:STAT OFF", "FREQ:CW <freq_hz / 1e6 with six decimals>MHZ",
    // "POW:AMPL <OutsideGeneratorLevel - 107 with six decimals>", "OUTP:STAT ON"; with
    // GeneratorType 1 another 100 ms after the last. 200 ms, or 300 ms with type 1. With
    // the receive frequency below kOutsideGeneratorMinFreqHz (the direct-sampling path,
    // where the tracking DDS is the calibration signal) only "OUTP:STAT OFF" (50 ms): the
    // outside generator stays off. From there up it comes on at `freq_hz`, even below
    // 30 MHz (the lower bins of a slice centred on 30 MHz).
    static constexpr uint64_t kOutsideGeneratorMinFreqHz = 30000000;
    void GenSetOutput(uint64_t freq_hz, uint64_t receive_freq_hz) override;
    // The frequency and level commands as in GenSetOutput, then another 50 ms. 150 ms.
    void GenSetFrequencyLevel(uint64_t freq_hz) override;
    // "OUTP:STAT OFF", "++loc", "++mode 0": output off, the generator back to its front
    // panel, the adapter a plain device again. 150 ms.
    void GenRelease();

  private:
    // Formats one command into the text buffer, writes it and waits 50 ms. GeneratorPortMutex
    // held.
    void Command(const char* format, ...) ZUM_PRINTF_FORMAT(2, 3);
    // The frequency and level commands both GenSetOutput and GenSetFrequencyLevel send.
    // GeneratorPortMutex held.
    void FrequencyAndLevel(uint64_t freq_hz);

    SerialPortLayer& ports_;
    const store::GeneralParams& params_;
    platform::Sleeper& sleeper_;

    // Held for a whole operation, waits included, so that the calibration stop releasing and
    // closing the port never cuts into a frequency and level sequence of the tuning thread.
    mutable std::mutex GeneratorPortMutex;  // guards everything below
    SerialPortHandle handle_;
    char command_[kGeneratorCommandBytes] = {};
    float outside_generator_level_dbuv_ = 0.0f;
};

}  // namespace zum::hardware
