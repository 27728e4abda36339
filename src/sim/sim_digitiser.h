// The simulated digitiser: the acquisition driver when hardware.acquisition is "sim", and
// the driver every test of the server runs against.
//
// It is a model of the digitiser box, not a stub. It answers the driver queries start-up and
// the identification commands make (codes 1, 4, 6, 11, 28), decodes every configuration
// packet (code 19, packet_decoder.h) and the one-byte codes 17 (I/Q exchange) and 29
// (preamplifier) into its registers, reports and clears its latched status (code 2), and
// after StartHW(0) delivers blocks of 12288 I/Q samples and markers on a thread of its own.
// Each block is synthesised from the signal scene and the tuning as the registers and the
// simulated front end (front_end_state.h) have it (receiver_path.h): a wrong packet, NCO
// word, sampling index, attenuator setting or synthesizer word gives a wrong spectrum.
//
// Streaming:
// - Paced (sim.paced = true): the box digitises on the wall clock. Block k begins at
//   t0 + k x block duration (2 ms at 6.144 MS/s, 64 ms at 192 kS/s, the rate in force when
//   the block began) from StartHW on, whatever the consumer does, and is handed over once
//   its last sample has been digitised. Blocks the consumer has not taken wait in the FIFO
//   and are then handed over back to back; a consumer more than the FIFO depth behind loses
//   the oldest blocks and FIFO-full latches. Time spent inside the callback is stream time
//   gone: the blocks digitised meanwhile carry the settings they began with.
// - Unpaced: the next block begins when the callback returns; nothing is ever lost.
// - A packet or code takes effect from the first block that begins after the box received
//   it (unpaced: the next block); the first such block after an update-end packet carries the
//   sync marker (bit 0) at its first sample. The same holds for a change of the ADC clock
//   (sampling index) and of the output rate (bit 27 of the packet mode word, bit 3 of packet
//   byte 0, selects the low rate).
// - The front end and the scene are not part of the box: what they hold is read whenever the
//   server calls the box and whenever the stream hands a block over, and is in force from the
//   next block that begins after that reading.
// - A block's samples are made when it is handed over, from what was in force when it began,
//   at its own place on the stream clock (tones keep their phase across waits and losses).
// - Over-range latches as each block in which the ADC input exceeds full scale is handed
//   over; FIFO-full as blocks are lost. Both stay latched until code 2 reads them.
//
// It records every call with the bytes it was given (the most recent kMaxRecordedCalls),
// so tests can check what the server sent, and faults can be injected to drive the server's
// failure paths. Every member is thread-safe: the main thread drives it, the console-close
// event calls CloseHW from its own thread, the block callback may call back into it from the
// block thread, and tests read the record from theirs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hardware/acquisition_driver.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sim/acquisition_fifo.h"
#include "sim/digitiser_registers.h"
#include "sim/front_end_state.h"
#include "sim/outside_generator_control.h"
#include "sim/packet_decoder.h"
#include "sim/scene.h"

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
    float low_sample_rate = 192000.0f;    // code 28 and the output rates, samples/s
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
    bool packets_fail = false;  // code 19 reports failure; the packet is recorded, not applied
};

// Hardware status bits (code 2).
inline constexpr uint32_t kStatusFifoFull = 0x1;
inline constexpr uint32_t kStatusOverRange = 0x2;

// FIFO depth of the box: 2^22 complex samples, the 16 MiB of 16-bit I/Q words a digitiser
// of this class buffers: 683 ms at 6.144 MS/s (21.8 s at the low rate). The longest stall
// the server makes on the block thread by design is about 340 ms (moving a sweep from the
// direct-sampling input onto the conversion path: two 20 ms path waits and the 300 ms
// settling of the sampling-rate change, all inside the callback); the FIFO holds twice that,
// so FIFO-full means a completion step that really runs too long.
inline constexpr uint64_t kDefaultFifoDepthSamples = uint64_t{1} << 22;

struct SimDigitiserOptions {
    bool paced = true;  // sim.paced
    // Samples the box holds for a slow consumer (at least two blocks).
    uint64_t fifo_depth_samples = kDefaultFifoDepthSamples;
    // The wall clock paced streaming runs on; null: the machine's steady clock. It must
    // outlive the digitiser.
    const platform::Clock* clock = nullptr;
};

class SimDigitiser final : public hardware::AcquisitionDriver {
  public:
    // At most this many calls and packets are kept for Calls() and Packets() (a server
    // running for days must not grow without bound); the oldest go first.
    static constexpr size_t kMaxRecordedCalls = 50000;

    SimDigitiser();
    explicit SimDigitiser(SimDigitiserIdentity identity);
    // `scene` (the antenna's signals) and `front_end` (the conversion path) may be null: no
    // antenna signals (the receiver's own noise only), no conversion path. Both must
    // outlive the digitiser.
    SimDigitiser(SimDigitiserIdentity identity, SimDigitiserOptions options, const Scene* scene,
                 const FrontEndStateSource* front_end);
    // Stops the block thread.
    ~SimDigitiser() override;
    SimDigitiser(const SimDigitiser&) = delete;
    SimDigitiser& operator=(const SimDigitiser&) = delete;

    bool InitHW(char* name, char* model, int* format) override;
    // Replaces the sink. When it returns, no callback on the previous sink is running (unless
    // called from inside that callback).
    void SetCallbackTesk(hardware::SampleBlockSink* sink) override;
    bool OpenHW() override;
    // Starts the block thread and returns 12288; already streaming: returns 12288 and goes
    // on. Returns 0 and streams nothing unless OpenHW has succeeded since the last CloseHW.
    // The callback's arguments are (12288, the latched status word, 0, samples, markers).
    int StartHW(long frequency) override;
    // Stops streaming; when it returns no callback is running or will run. Called from inside
    // the callback it stops the stream after that callback.
    void StopHW() override;
    // Stops streaming and closes the box (StartHW then needs OpenHW again).
    void CloseHW() override;
    // Answers codes 1 (int32 open error, 4 bytes), 2 (status word, 4 bytes; clears the
    // latched bits), 4 (serial number, 32 bytes), 6 (version, 2 bytes), 11 (information
    // text, its length without terminator) and 28 (two floats, 8 bytes). Code 19 decodes the
    // packet and applies it, failing (result 0) for bytes that are not a whole packet the box
    // knows. Codes 17 and 29 take their byte. Every other code succeeds with length 0. The
    // bytes recorded are the `length` bytes given, except for codes 16, 17 and 29, which
    // carry one byte with a length of 0. The codes that answer fail on a null buffer or
    // length.
    uint8_t Cmd_ExtIO(int code, void* buffer, int32_t* length) override;

    // Attaches the scene or the front end (null detaches). Any thread; takes effect from the
    // next block.
    void AttachScene(const Scene* scene);
    void AttachFrontEnd(const FrontEndStateSource* front_end);
    // Attaches the devices outside the box whose commands change the antenna's signals (null
    // detaches; when it returns the previous ones are no longer called). Unpaced, each block
    // begins only once they have settled, so a command written before the block is in it.
    // Paced, they run on the wall clock as they are. Any thread except the block callback.
    void AttachOutsideInputs(OutsideInputs* inputs);

    // Replaces the injected faults (a default-built value removes them).
    void InjectFaults(const SimDigitiserFaults& faults);
    // Latches status bits as if the hardware had seen the condition (tests of the engine's
    // FIFO-full and over-range handling).
    void InjectStatus(uint32_t bits);

    // The most recent calls, oldest first.
    std::vector<SimDigitiserCall> Calls() const;
    // The codes of the Cmd_ExtIO calls among them, oldest first.
    std::vector<int> ExtIoCodes() const;
    void ClearCalls();
    // The accepted packets, decoded, oldest first (as many as the calls kept); cleared by
    // ClearCalls.
    std::vector<DecodedPacket> Packets() const;
    // The registers as the accepted packets and codes have set them.
    DigitiserRegisters Registers() const;
    // Status bits latched now (not cleared by reading here).
    uint32_t LatchedStatus() const;
    // The sink registered last (null when none).
    hardware::SampleBlockSink* sink() const;
    // Whether the block thread runs; blocks delivered since construction.
    bool Streaming() const;
    uint64_t BlocksDelivered() const;
    // Blocks lost to FIFO overflow since construction.
    uint64_t BlocksLost() const;
    // How many times CloseHW has been called.
    int CloseCount() const;
    // Waits until CloseHW has been called at least once, or the time-out passes.
    bool WaitForCloseHW(std::chrono::milliseconds timeout) const;

  private:
    void Record(SimDigitiserCall call);                           // SimStateMutex held
    uint8_t AcceptPacket(const void* buffer, int32_t length_in);  // SimStateMutex held
    // Paced: begins every block due by now with the settings in force until now. Then reads
    // the front end and the scene for the blocks that begin from now on. SimStateMutex held;
    // every entry that changes what is in force calls it first.
    void AcquireToNow();
    void ReadAnalogInputs();    // SimStateMutex held
    double StreamNowS() const;  // SimStateMutex held
    void BlockThreadMain();
    bool OnBlockThread() const { return std::this_thread::get_id() == block_thread_id_.load(); }
    // Asks the block thread to end and joins it (not from the block thread).
    void StopStreaming();

    const SimDigitiserIdentity identity_{};
    const SimDigitiserOptions options_{};
    const platform::Clock& clock_;

    std::mutex OutsideInputsMutex;  // guards outside_inputs_ and is held while it is called
    OutsideInputs* outside_inputs_ = nullptr;

    std::mutex StreamControlMutex;  // serialises starting, stopping and closing
    std::thread block_thread_;      // guarded by StreamControlMutex
    std::atomic<std::thread::id> block_thread_id_{};

    mutable std::mutex SimStateMutex;  // guards everything below
    mutable std::condition_variable state_changed_;
    SimDigitiserFaults faults_;
    std::deque<SimDigitiserCall> calls_;
    std::deque<DecodedPacket> packets_;
    hardware::SampleBlockSink* sink_ = nullptr;
    const Scene* scene_ = nullptr;
    const FrontEndStateSource* front_end_ = nullptr;
    int close_count_ = 0;
    bool open_ = false;
    // What the next block to begin is made from: the registers as the accepted packets and
    // codes set them, the front end and the scene as last read.
    BlockSettings in_force_;
    uint32_t status_ = 0;
    bool marker_pending_ = false;
    bool stop_requested_ = false;
    bool streaming_ = false;
    bool in_callback_ = false;
    uint64_t blocks_delivered_ = 0;
    // The blocks begun and not yet handed over, and the stream clock. Paced, block k's
    // stream time t is due on the wall clock at stream_epoch_ + t.
    AcquisitionFifo acquisition_;
    platform::Clock::TimePoint stream_epoch_{};
};

}  // namespace zum::sim
