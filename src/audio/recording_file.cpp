#include "audio/recording_file.h"

#include <cstdio>
#include <limits>

namespace zum::audio {
namespace {

class StdioRecordingFile final : public RecordingFile {
  public:
    ~StdioRecordingFile() override { Close(); }

    bool Create(const std::filesystem::path& path) override {
        Close();
        file_ = std::fopen(path.string().c_str(), "wb");
        return file_ != nullptr;
    }

    bool Seek(uint64_t offset) override {
        if (file_ == nullptr || offset > static_cast<uint64_t>(std::numeric_limits<long>::max()))
            return false;
        return std::fseek(file_, static_cast<long>(offset), SEEK_SET) == 0;
    }

    bool Write(std::span<const uint8_t> bytes) override {
        if (file_ == nullptr) return false;
        return std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
    }

    bool Close() override {
        if (file_ == nullptr) return true;
        const bool flushed = std::fflush(file_) == 0;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return flushed && closed;
    }

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace

std::unique_ptr<RecordingFile> MakeStdioRecordingFile() {
    return std::make_unique<StdioRecordingFile>();
}

}  // namespace zum::audio
