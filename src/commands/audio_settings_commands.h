// The audio settings commands: the AGC mode (130) and the audio value (131).
//
// AudioSettings holds the two values for the life of the process; the sound output may read
// them (the system produces no audio yet, so nothing does). The handlers reply first and then
// store, on the main thread; the values are atomics, so a reader on another thread always
// sees a whole value.
#pragma once

#include <atomic>
#include <cstdint>

#include "commands/command_table.h"

namespace zum::commands {

class AudioSettings {
  public:
    int32_t AgcMode() const { return agc_mode_.load(std::memory_order_relaxed); }
    float AudioValue() const { return audio_value_.load(std::memory_order_relaxed); }
    void SetAgcMode(int32_t mode) { agc_mode_.store(mode, std::memory_order_relaxed); }
    void SetAudioValue(float value) { audio_value_.store(value, std::memory_order_relaxed); }

  private:
    std::atomic<int32_t> agc_mode_{0};
    std::atomic<float> audio_value_{0.0f};
};

class AudioSettingsCommands {
  public:
    // `settings` must outlive the group.
    explicit AudioSettingsCommands(AudioSettings& settings) : settings_(settings) {}

    void Register(CommandTable& table);

    // The handlers (public for tests); both reply with the tag echo.
    void SetAgcMode(CommandRequest& request);     // 130: u8 mode at offset 4
    void SetAudioValue(CommandRequest& request);  // 131: f32 value at offset 4

  private:
    AudioSettings& settings_;
};

}  // namespace zum::commands
