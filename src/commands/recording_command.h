// Command 128, CmdRecording: starts (action 1) and stops (action 2) the recording of the
// acquired I/Q stream to "M5130.wav".
//
// The reply (the tag echo) goes out first; then the action runs. The start reads what the
// header needs under EngineMutex, since the tuning may move both while the acquisition
// runs: SampleRate, and the centre frequency, the low 32 bits of pSweepFreqTable[SweepPos]
// (0 while no sweep table exists). Any other action, a second start and a stop without a
// recording change nothing. Main thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "audio/recording.h"
#include "commands/command_table.h"
#include "engine/engine_state.h"

namespace zum::commands {

inline constexpr uint8_t kRecordingActionStart = 1;
inline constexpr uint8_t kRecordingActionStop = 2;

class RecordingCommand {
  public:
    // `sweep_freq_table` is pSweepFreqTable and `engine_mutex` EngineMutex, which guards it
    // and the engine's SampleRate. Every reference must outlive the command.
    RecordingCommand(audio::Recording& recording, const engine::EngineState& engine,
                     const std::vector<uint64_t>& sweep_freq_table, std::mutex& engine_mutex)
        : recording_(recording),
          engine_(engine),
          sweep_freq_table_(sweep_freq_table),
          engine_mutex_(engine_mutex) {}

    void Register(CommandTable& table);
    void CmdRecording(CommandRequest& request);

  private:
    audio::Recording& recording_;
    const engine::EngineState& engine_;
    const std::vector<uint64_t>& sweep_freq_table_;
    std::mutex& engine_mutex_;  // EngineMutex
};

}  // namespace zum::commands
