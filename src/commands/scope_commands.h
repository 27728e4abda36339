// The oscilloscope commands: the oscilloscope spectrum (14), the block capture (38) and the
// oscilloscope threshold (39).
//
// A group of handlers over the oscilloscope capture (engine/oscilloscope_capture.h), whose
// buffers the acquisition thread fills; its busy flags keep each handler's read apart from
// that copy. Every handler waits for its flag with 1 ms sleeps, holds it while it reads (and
// while the spectrum is computed), and releases it before the reply goes out: the reply is
// built from a copy, so no flag is held across socket I/O and the acquisition thread skips
// at most the blocks that arrive while a handler reads. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands/command_table.h"
#include "engine/oscilloscope_capture.h"
#include "platform/console.h"
#include "platform/sleeper.h"

namespace zum::commands {

// Payload bytes of the replies: the count, then the values.
inline constexpr size_t kScopeReplyBytes = 4 + 4 * 2048;          // 8196
inline constexpr size_t kBlockCaptureReplyBytes = 4 + 8 * 12288;  // 98 308

class ScopeCommands {
  public:
    // Every reference must outlive the group.
    ScopeCommands(engine::OscilloscopeCapture& capture, platform::Sleeper& sleeper,
                  platform::Console& console)
        : capture_(capture), sleeper_(sleeper), console_(console) {}

    void Register(CommandTable& table);

    // The handlers (public for tests).
    void ReadScopeSpectrum(CommandRequest& request);   // 14: i32 2048, 2048 f32 dB
    void ReadBlockCapture(CommandRequest& request);    // 38: i32 12288, 12288 f32 I/Q pairs
    void SetOscilloscopeThr(CommandRequest& request);  // 39: tag echo

  private:
    engine::OscilloscopeCapture& capture_;
    platform::Sleeper& sleeper_;
    platform::Console& console_;
};

}  // namespace zum::commands
