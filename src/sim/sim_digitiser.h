// The simulated digitiser: the acquisition driver when hardware.acquisition is "sim", and
// the driver every test of the server runs against.
//
// This first piece answers what start-up and the identification commands ask (codes 1, 4,
// 6, 11, 16, 28, StartHW's block size) and accepts every other code; block delivery comes
// with the signal simulation. It records every call with the bytes it was given, so tests
// can check what the server sent, and faults can be injected to drive the server's failure
// paths. Every member is thread-safe: the main thread drives it, the console-close event
// calls CloseHW from its own thread, and tests read the record from theirs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hardware/acquisition_driver.h"

namespace zum::sim {

// One call the server made.
struct SimDigitiserCall {
    enum class Entry { kInitHW, kSetCallbackTesk, kOpenHW, kStartHW, kStopHW, kCloseHW, kCmdExtIO };
    Entry entry = Entry::kCmdExtIO;
    int code = 0;                  // Cmd_ExtIO: the code
    int32_t length_in = 0;         // Cmd_ExtIO: the length given
    std::vector<uint8_t> bytes{};  // Cmd_ExtIO: the bytes given (see SimDigitiser::Cmd_ExtIO)
    long frequency = 0;            // StartHW: its argument
};

// What the digitiser reports about itself.
struct SimDigitiserIdentity {
    std::string name = "ZUM7700 SIM";            // InitHW name text (at most 16 bytes are used)
    std::string model = "SIM DDC";               // InitHW model text (at most 16 bytes are used)
    std::string serial_number = "SIM7700-0001";  // code 4, zero-padded to 32 bytes
    std::string info_text = "ZUM7700 simulated receiver";  // code 11 (at most 128 bytes)
    int8_t version_major = 1;                              // code 6
    int8_t version_minor = 3;
    float low_sample_rate = 192000.0f;    // code 28, samples/s
    float high_sample_rate = 6144000.0f;  // code 28, samples/s
};

// Faults for tests of the server's failure paths; the defaults inject none.
struct SimDigitiserFaults {
    enum class VersionAnswer {
        kTwoBytes,    // major and minor
        kFails,       // code 6 reports failure
        kThreeBytes,  // code 6 succeeds with 3 bytes (major, minor, 0)
    };
    bool init_fails = false;                           // InitHW returns false
    int format = hardware::kSampleFormatFloatIq;       // sample format InitHW reports
    std::optional<int32_t> open_error{};               // set: OpenHW fails, code 1 says this
    VersionAnswer version = VersionAnswer::kTwoBytes;  // answer to code 6
};

class SimDigitiser final : public hardware::AcquisitionDriver {
  public:
    SimDigitiser() = default;
    explicit SimDigitiser(SimDigitiserIdentity identity) : identity_(std::move(identity)) {}

    bool InitHW(char* name, char* model, int* format) override;
    void SetCallbackTesk(hardware::SampleBlockSink* sink) override;
    bool OpenHW() override;
    // Returns 12288; blocks are not delivered yet.
    int StartHW(long frequency) override;
    void StopHW() override;
    void CloseHW() override;
    // Answers codes 1 (int32 open error, 4 bytes), 4 (serial number, 32 bytes), 6 (version,
    // 2 bytes), 11 (information text, its length without terminator) and 28 (two floats,
    // 8 bytes); every other code succeeds with length 0. The bytes recorded are the `length`
    // bytes given, except for codes 16, 17 and 29, which carry one byte with a length of 0.
    // The codes that answer fail on a null buffer or length.
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override;

    // Replaces the injected faults (a default-built value removes them).
    void InjectFaults(const SimDigitiserFaults& faults);

    // Every call so far, oldest first.
    std::vector<SimDigitiserCall> Calls() const;
    // The codes of the Cmd_ExtIO calls so far, oldest first.
    std::vector<int> ExtIoCodes() const;
    void ClearCalls();
    // The sink registered last (null when none).
    hardware::SampleBlockSink* sink() const;
    // How many times CloseHW has been called.
    int CloseCount() const;
    // Waits until CloseHW has been called at least once, or the time-out passes.
    bool WaitForCloseHW(std::chrono::milliseconds timeout) const;

  private:
    void Record(SimDigitiserCall call);  // SimStateMutex held

    const SimDigitiserIdentity identity_{};
    mutable std::mutex SimStateMutex;  // guards everything below
    mutable std::condition_variable close_called_;
    SimDigitiserFaults faults_;
    std::vector<SimDigitiserCall> calls_;
    hardware::SampleBlockSink* sink_ = nullptr;
    int close_count_ = 0;
};

}  // namespace zum::sim
