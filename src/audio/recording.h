// Recording to WAV: command 128 starts and stops it, the acquired blocks go into
// "M5130.wav" as two-channel 24-bit I/Q frames.
//
// What it owns: the recording-active flag, the open file, the 316-byte header image
// (wav_header.h), the block limit and the writer with its block counters
// (recording_writer.h). The start creates the file (an earlier one is cut to zero length),
// prepares the header for the SampleRate in force and the centre frequency and writes it
// (sizes 0), which positions the file after it; from then on every block the digitiser delivers
// (the block callback hands each one to OnBlock, on the acquisition thread) is queued and written
// by the writer thread, up to 14 563 blocks (1 GiB of samples), after which the file takes no more
// and the recording stays active until it is stopped. The stop waits for the queued blocks to be
// written, then writes the header with the RIFF and data sizes of what the file took, so
// that the finished file is a complete WAV file; then it flushes and closes it.
//
// The header keeps the rate in force at the start: a rate change while recording (the low
// rate of a measurement that needs it) is recorded as delivered, under the start's rate.
//
// StartRecording, StopRecording and the accessors are for the main thread (the command
// handler and the orderly stop); OnBlock for the acquisition thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "audio/recording_file.h"
#include "audio/recording_writer.h"
#include "audio/wav_header.h"
#include "engine/block_observer.h"
#include "platform/console.h"

namespace zum::audio {

// The recording file's name; it goes into the server's working directory.
inline constexpr char kRecordingFileName[] = "M5130.wav";

struct RecordingOptions {
    // Where the file goes; empty: the working directory (tests give a directory of theirs).
    std::filesystem::path directory;
    size_t queue_blocks = kDefaultQueueBlocks;
    // Makes the file of each recording; empty: the C library's buffered file.
    std::function<std::unique_ptr<RecordingFile>()> make_file;
    // The start time; empty: the current UTC time.
    std::function<RecordingTime()> clock;
};

class Recording final : public engine::BlockObserver {
  public:
    // `console` must outlive the recording.
    explicit Recording(platform::Console& console, RecordingOptions options = {});
    // A recording still active is finished as the stop does, without its text.
    ~Recording() override;
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // StartRecording: does nothing and returns 0 when a recording is active. Otherwise
    // creates the file (-1, no text, when it cannot be created), prints "Start Recording\n",
    // builds the header image from `sample_rate_hz` and `centre_freq_hz`, sets the block
    // limit, clears the counters, writes the header (sizes 0), so that the position is after
    // it, and marks the recording active. Returns -1 (the file closed, the recording inactive) also
    // when the queue's buffers ("Not Enough Mem!\n") or the writer thread cannot be made.
    int StartRecording(float sample_rate_hz, uint32_t centre_freq_hz);

    // The stop: when a recording is active, marks it inactive, prints "Stop Playback\n",
    // writes the queued blocks and the header with the sizes, flushes and closes the file;
    // true then. Otherwise nothing, false.
    bool StopRecording();

    bool RecordingActive() const { return RecordingActive_; }
    // The header image of the latest recording (with its sizes once it is stopped).
    const RecordingHeader& HeaderImage() const { return HeaderImage_; }
    uint32_t BlockLimit() const { return BlockLimit_; }
    // The writer's figures of the latest stopped recording.
    const WriterFigures& LastFigures() const { return last_figures_; }
    // Blocks taken for the file so far by the running (or latest) recording. Any thread.
    uint32_t BlocksTaken() const { return writer_.BlocksTaken(); }
    std::filesystem::path FilePath() const { return options_.directory / kRecordingFileName; }

    // Every acquired block, on the acquisition thread: queued when a recording takes it.
    void OnBlock(std::span<const float> iq) override { writer_.Offer(iq); }

  private:
    void Finish();

    platform::Console& console_;
    RecordingOptions options_;
    RecordingWriter writer_;
    std::unique_ptr<RecordingFile> file_;
    bool RecordingActive_ = false;
    RecordingHeader HeaderImage_{};
    uint32_t BlockLimit_ = 0;
    WriterFigures last_figures_;
};

}  // namespace zum::audio
