#include "audio/recording.h"

#include <utility>

namespace zum::audio {

Recording::Recording(platform::Console& console, RecordingOptions options)
    : console_(console), options_(std::move(options)), writer_(console, options_.queue_blocks) {
    if (!options_.make_file) options_.make_file = MakeStdioRecordingFile;
    if (!options_.clock) options_.clock = CurrentUtcTime;
}

Recording::~Recording() {
    if (RecordingActive_) Finish();
}

int Recording::StartRecording(float sample_rate_hz, uint32_t centre_freq_hz) {
    if (RecordingActive_) return 0;
    // The queue's buffers are made at the first start and kept; without them there is
    // nothing to record with, so the file is not touched.
    if (!writer_.Allocate()) {
        console_.Printf("Not Enough Mem!\n");
        return -1;
    }
    std::unique_ptr<RecordingFile> file = options_.make_file();
    if (!file || !file->Create(FilePath())) return -1;
    console_.Printf("Start Recording\n");
    HeaderImage_ = BuildRecordingHeader(sample_rate_hz, options_.clock(), centre_freq_hz);
    BlockLimit_ = kRecordingBlockLimit;
    // The header image goes out at once, with its sizes still 0, which also leaves the
    // position after it: a recording cut short by the process ending still begins with its
    // chunks instead of 316 zero bytes. The stop writes it again with the sizes.
    if (!file->Write(HeaderImage_) || !writer_.Begin(*file, BlockLimit_)) {
        file->Close();
        return -1;
    }
    file_ = std::move(file);
    RecordingActive_ = true;
    return 0;
}

bool Recording::StopRecording() {
    if (!RecordingActive_) return false;
    RecordingActive_ = false;
    console_.Printf("Stop Playback\n");
    Finish();
    return true;
}

// The sample data first (the writer drains its queue and ends), then the header with the
// sizes of the blocks the file took whole, then flush and close. A failed header write
// leaves the file as it is: there is nothing better to write.
void Recording::Finish() {
    RecordingActive_ = false;
    last_figures_ = writer_.End();
    SetRecordingDataSize(HeaderImage_, last_figures_.blocks_written * kRecordingBlockBytes);
    if (file_->Seek(0)) file_->Write(HeaderImage_);
    file_->Close();
    file_.reset();
}

}  // namespace zum::audio
