#include "hardware/signal_generator.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <span>

namespace zum::hardware {

SignalGenerator::SignalGenerator(SerialPortLayer& ports, const store::GeneralParams& params,
                                 platform::Sleeper& sleeper)
    : ports_(ports), params_(params), sleeper_(sleeper) {}

int SignalGenerator::OpenPort() {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    return ports_.IntiSerialPort(handle_, params_.GeneratorComPort, kGeneratorBaudRate);
}

void SignalGenerator::ClosePort() {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    ports_.CloseSerialPort(handle_);
}

bool SignalGenerator::PortOpen() const {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    return handle_.Valid();
}

void SignalGenerator::SetOutsideGeneratorLevel(float level_dbuv) {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    outside_generator_level_dbuv_ = level_dbuv;
}

float SignalGenerator::OutsideGeneratorLevel() const {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    return outside_generator_level_dbuv_;
}

void SignalGenerator::Command(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int formatted = std::vsnprintf(command_, sizeof command_, format, args);
    va_end(args);
    // Every text fits the buffer (see kGeneratorCommandBytes); the length is bounded anyway.
    const size_t length =
        formatted < 0 ? 0 : std::min(static_cast<size_t>(formatted), sizeof command_ - 1);
    // The text without its terminating zero. A failure is printed by the port layer.
    ports_.WriteSerialPort(
        handle_, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(command_), length));
    sleeper_.SleepMs(kGeneratorCommandWaitMs);
}

void SignalGenerator::FrequencyAndLevel(uint64_t freq_hz) {
    Command("FREQ:CW %fMHZ\r\n", static_cast<double>(freq_hz) / 1000000.0);
    // The level is converted in single precision, as the instrument PC computes it (a float
    // less an integer), and only then widened for the text: -0.1 goes out as -107.099998.
    const float level_dbm = outside_generator_level_dbuv_ - kGeneratorDbuvPerDbm;
    Command("POW:AMPL %f\r\n", static_cast<double>(level_dbm));
}

void SignalGenerator::GenAttach() {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    if (!handle_.Valid()) return;
    switch (params_.GeneratorType) {
        case 0:
            Command("++addr %d\r\n", kGeneratorType0Address);
            break;
        case 1:
            Command("++addr %d\r\n", kGeneratorType1Address);
            break;
        default:
            // An unknown model gets no address command; the adapter keeps the one it has.
            sleeper_.SleepMs(kGeneratorCommandWaitMs);
            break;
    }
    Command("++mode 0\r\n");
    Command("++mode 1\r\n");
    Command("++auto 0\r\n");
}

void SignalGenerator::GenSetOutput(uint64_t freq_hz, uint64_t receive_freq_hz) {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    if (!handle_.Valid()) return;
    Command("OUTP:STAT OFF\r\n");
    // On the direct-sampling path (below 30 MHz) the calibration signal comes from the
    // tracking DDS; an outside generator switched on there would sit at the slice's first
    // bin for the whole slice and add itself to the DDS in the bins around it, storing
    // corrections several dB wrong. It is left off instead. The choice follows the receive
    // frequency, not the generator's: a slice centred on 30 MHz is received on the
    // conversion path, where the DDS cannot serve, and its first bin lies below 30 MHz.
    if (receive_freq_hz < kOutsideGeneratorMinFreqHz) return;
    FrequencyAndLevel(freq_hz);
    Command("OUTP:STAT ON\r\n");
    if (params_.GeneratorType == 1) sleeper_.SleepMs(kGeneratorType1OutputWaitMs);
}

void SignalGenerator::GenSetFrequencyLevel(uint64_t freq_hz) {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    if (!handle_.Valid()) return;
    FrequencyAndLevel(freq_hz);
    sleeper_.SleepMs(kGeneratorCommandWaitMs);
}

void SignalGenerator::GenRelease() {
    std::lock_guard<std::mutex> lock(GeneratorPortMutex);
    if (!handle_.Valid()) return;
    Command("OUTP:STAT OFF\r\n");
    Command("++loc\r\n");
    Command("++mode 0\r\n");
}

}  // namespace zum::hardware
