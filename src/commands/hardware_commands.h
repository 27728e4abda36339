// The hardware commands: the tracking generator's registers (15) and its level (16), the
// signal-path selection (30), the NCO offset (32, 33) and the NCO frequency (35).
//
// A group of handlers over the receiver control: each calls one operation of the tracking
// generator, the preselector or the NCO and sampling control and replies with the tag echo
// (33 with the offset). The operations change the receiver record and send packets while
// the acquisition may run, so the handlers hold EngineMutex while they do so; a reply is
// never sent while it is held (no lock across socket I/O). Each command replies before,
// between or after its steps in its own fixed order, written at its handler. Main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "commands/command_table.h"
#include "hardware/nco_sampling.h"
#include "hardware/preselector.h"
#include "hardware/tracking_generator.h"
#include "platform/console.h"
#include "protocol/frequency_word.h"

namespace zum::commands {

// The frequency word of the requests (protocol/frequency_word.h).
using protocol::DecodeFrequencyWord;

class HardwareCommands {
  public:
    // `engine_mutex` is EngineMutex. Every reference must outlive the group.
    HardwareCommands(hardware::TrackingGenerator& tracking, hardware::Preselector& preselector,
                     hardware::NcoSampling& nco, std::mutex& engine_mutex,
                     platform::Console& console)
        : tracking_(tracking),
          preselector_(preselector),
          nco_(nco),
          engine_mutex_(engine_mutex),
          console_(console) {}

    void Register(CommandTable& table);

    // The handlers, one per command (public for tests). A payload shorter than the
    // command's parameters is ignored like an unknown code: no effect, no reply.
    void SetTrGenFreqReg(CommandRequest& request);  // 15: u64 frequency, u16 amplitude code
    void SetTrGenFreqLev(CommandRequest& request);  // 16: u8 on, frequency word, f32 level
    void SelectPath(CommandRequest& request);       // 30: u8 path selection 0..4
    void SetNcoOffset(CommandRequest& request);     // 32: i32 offset
    void GetNcoOffset(CommandRequest& request);     // 33: reply i32 offset
    void SetNco(CommandRequest& request);           // 35: u64 frequency

  private:
    hardware::TrackingGenerator& tracking_;
    hardware::Preselector& preselector_;
    hardware::NcoSampling& nco_;
    std::mutex& engine_mutex_;  // EngineMutex: guards the receiver record and the tuning
    platform::Console& console_;
};

// Command 33's reply: the offset as i32.
std::vector<uint8_t> EncodeNcoOffsetReply(int32_t offset);

}  // namespace zum::commands
