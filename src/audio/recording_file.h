// The file a recording writes: created (or cut to zero length), positioned, written and
// closed, with the C library's buffered output.
//
// An interface so that tests can stand in for the disk (a slow or failing one); the
// recording (recording.h) makes one per recording. The writer thread writes the sample data
// while the recording runs, the main thread the header at the start and the stop; never
// both at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace zum::audio {

class RecordingFile {
  public:
    virtual ~RecordingFile() = default;
    // Opens `path` for binary writing, creating it or cutting an existing file to zero
    // length. False when it cannot be opened.
    virtual bool Create(const std::filesystem::path& path) = 0;
    // Moves the write position to `offset` bytes from the start (beyond the end is allowed:
    // the gap reads as zeros until it is written).
    virtual bool Seek(uint64_t offset) = 0;
    // Writes all of `bytes` at the write position; false when not all of them went out.
    virtual bool Write(std::span<const uint8_t> bytes) = 0;
    // Flushes and closes the file; false when either failed. Closing twice does nothing.
    virtual bool Close() = 0;
};

// The C library's buffered file. Its destructor closes a file still open.
std::unique_ptr<RecordingFile> MakeStdioRecordingFile();

}  // namespace zum::audio
