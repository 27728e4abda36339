// The recording: the header image, the start and stop, and the blocks it writes, read back
// from the file as a WAV reader reads it.
#include "audio/recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "audio/wav_reader.h"
#include "common/byte_order.h"
#include "common/temp_directory.h"

namespace zum::audio {
namespace {

using testing::ReadBytes;
using testing::ReadWav;

const RecordingTime kStart{2026, 12, 5, 18, 13, 7, 9, 250};

// A directory of the test's own, removed afterwards.
class TempDir {
  public:
    TempDir() { path = zum::testing::MakeTempDirectory("zum7700-recording-"); }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// A block whose sample i is a distinct value in -1 .. 1.
std::vector<float> TestBlock(int seed) {
    std::vector<float> iq(kBlockFloats);
    for (size_t i = 0; i < iq.size(); ++i)
        iq[i] = std::sin(0.001f * static_cast<float>(i) + static_cast<float>(seed));
    return iq;
}

TEST(RecordingHeaderTest, FieldsAt6144000HzAndEveryOtherByteZero) {
    const RecordingHeader h = BuildRecordingHeader(6144000.0f, kStart, 0x12345678u);
    struct Field {
        size_t offset;
        size_t size;
        uint32_t value;  // for sizes 2 and 4
        const char* id;  // for the identifiers
    };
    const Field fields[] = {
        {0, 4, 0, "RIFF"},          {4, 4, 0, nullptr},
        {8, 4, 0, "WAVE"},          {12, 4, 0, "fmt "},
        {16, 4, 16, nullptr},       {20, 2, 1, nullptr},
        {22, 2, 2, nullptr},        {24, 4, 6144000, nullptr},
        {28, 4, 36864000, nullptr}, {32, 2, 6, nullptr},
        {34, 2, 24, nullptr},       {36, 4, 0, "auxi"},
        {40, 4, 164, nullptr},      {44, 2, 2026, nullptr},
        {46, 2, 12, nullptr},       {48, 2, 5, nullptr},
        {50, 2, 18, nullptr},       {52, 2, 13, nullptr},
        {54, 2, 7, nullptr},        {56, 2, 9, nullptr},
        {58, 2, 250, nullptr},      {76, 4, 0x12345678u, nullptr},
        {208, 4, 0, "tesk"},        {212, 4, 92, nullptr},
        {271, 1, 1, nullptr},       {308, 4, 0, "data"},
        {312, 4, 0, nullptr},
    };
    RecordingHeader expected{};
    for (const Field& f : fields) {
        if (f.id != nullptr) {
            std::memcpy(expected.data() + f.offset, f.id, 4);
        } else if (f.size == 4) {
            StoreLe32(expected.data() + f.offset, f.value);
        } else if (f.size == 2) {
            StoreLe16(expected.data() + f.offset, static_cast<uint16_t>(f.value));
        } else {
            expected[f.offset] = static_cast<uint8_t>(f.value);
        }
    }
    for (size_t i = 0; i < kRecordingHeaderBytes; ++i)
        EXPECT_EQ(h[i], expected[i]) << "offset " << i;
}

TEST(RecordingHeaderTest, RateTruncatedAndSizesFilledIn) {
    RecordingHeader h = BuildRecordingHeader(192000.9f, kStart, 0);
    EXPECT_EQ(LoadLe32(h.data() + kSampleRateOffset), 192000u);
    EXPECT_EQ(LoadLe32(h.data() + 28), 6u * 192000u);
    SetRecordingDataSize(h, 2 * kRecordingBlockBytes);
    EXPECT_EQ(LoadLe32(h.data() + kRiffSizeOffset), 308u + 2 * kRecordingBlockBytes);
    EXPECT_EQ(LoadLe32(h.data() + kDataSizeOffset), 2 * kRecordingBlockBytes);
}

TEST(RecordingScalingTest, FullScaleIsOneAndBeyondIsClamped) {
    const struct {
        float in;
        int32_t out;
    } cases[] = {
        {0.0f, 0},
        {1.0f, 8388607},
        {-1.0f, -8388607},
        {0.5f, 4194304},
        {-0.5f, -4194304},
        {2.0f, 8388607},
        {-2.0f, -8388608},
        {1e-7f, 1},
        {std::numeric_limits<float>::infinity(), 8388607},
        {-std::numeric_limits<float>::infinity(), -8388608},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ScaleToInt24(c.in), c.out) << c.in;

    const float iq[] = {-1.0f / 8388607.0f, 1.0f};  // -1 and full scale
    uint8_t frames[6] = {};
    ConvertBlockToFrames(iq, frames);
    EXPECT_EQ(std::vector<uint8_t>(frames, frames + 6),
              (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

class RecordingTest : public ::testing::Test {
  protected:
    RecordingOptions Options() {
        RecordingOptions options;
        options.directory = dir.path;
        options.queue_blocks = 8;
        options.clock = [] { return kStart; };
        return options;
    }
    std::string FileText() { return (dir.path / kRecordingFileName).string(); }

    TempDir dir;
    platform::Console console{platform::Console::Mode::kCapture};
};

TEST_F(RecordingTest, StartTwiceStopOnceLeavesOneClosedFileWithAnEmptyDataChunk) {
    Recording recording(console, Options());
    EXPECT_EQ(recording.StartRecording(6144000.0f, 0), 0);
    EXPECT_EQ(recording.StartRecording(192000.0f, 5), 0);  // changes nothing
    EXPECT_TRUE(recording.RecordingActive());
    EXPECT_EQ(recording.BlockLimit(), 14563u);
    EXPECT_TRUE(recording.StopRecording());
    EXPECT_FALSE(recording.StopRecording());  // nothing active: nothing happens
    EXPECT_EQ(console.Captured(), "Start Recording\nStop Playback\n");

    const std::vector<uint8_t> bytes = ReadBytes(FileText());
    ASSERT_EQ(bytes.size(), kRecordingHeaderBytes);
    const auto wav = ReadWav(bytes);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->sample_rate, 6144000u);  // the first start's header
    EXPECT_TRUE(wav->data.empty());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 308),
              std::vector<uint8_t>(recording.HeaderImage().begin(),
                                   recording.HeaderImage().begin() + 308));
}

TEST_F(RecordingTest, StartCutsAFileLeftByAnEarlierRun) {
    {
        std::ofstream earlier(FileText(), std::ios::binary);
        earlier << std::string(100000, 'x');
    }
    Recording recording(console, Options());
    ASSERT_EQ(recording.StartRecording(6144000.0f, 0), 0);
    EXPECT_LE(std::filesystem::file_size(FileText()), kRecordingHeaderBytes);  // cut at once
    recording.StopRecording();
    EXPECT_EQ(std::filesystem::file_size(FileText()), kRecordingHeaderBytes);
}

TEST_F(RecordingTest, ADirectoryThatCannotTakeTheFileFailsWithoutText) {
    RecordingOptions options = Options();
    options.directory = dir.path / "missing";
    Recording recording(console, options);
    EXPECT_EQ(recording.StartRecording(6144000.0f, 0), -1);
    EXPECT_FALSE(recording.RecordingActive());
    EXPECT_FALSE(recording.StopRecording());
    EXPECT_EQ(console.Captured(), "");
}

TEST_F(RecordingTest, BlocksReadBackAsTwentyFourBitIqFrames) {
    Recording recording(console, Options());
    std::vector<std::vector<float>> blocks;
    for (int b = 0; b < 3; ++b) blocks.push_back(TestBlock(b));
    blocks[1][0] = 1.0f;   // full scale
    blocks[1][1] = -3.0f;  // clamped
    ASSERT_EQ(recording.StartRecording(192000.0f, 10000000), 0);
    recording.OnBlock(std::vector<float>(100, 0.0f));           // not a block: ignored
    for (const auto& block : blocks) recording.OnBlock(block);  // the queue holds all three
    recording.StopRecording();
    EXPECT_EQ(recording.LastFigures().blocks_written, 3u);
    EXPECT_EQ(recording.LastFigures().blocks_dropped, 0u);

    const auto wav = ReadWav(ReadBytes(FileText()));
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(wav->chunk_ids, (std::vector<std::string>{"fmt ", "auxi", "tesk", "data"}));
    EXPECT_EQ(wav->format_tag, 1);
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->sample_rate, 192000u);
    EXPECT_EQ(wav->byte_rate, 6u * 192000u);
    EXPECT_EQ(wav->block_align, 6);
    EXPECT_EQ(wav->bits_per_sample, 24);
    ASSERT_EQ(wav->data.size(), 3u * kRecordingBlockBytes);
    for (size_t b = 0; b < blocks.size(); ++b)
        for (size_t i = 0; i < kBlockFloats; ++i)
            ASSERT_EQ(wav->Sample24(b * kBlockFloats + i), ScaleToInt24(blocks[b][i]))
                << "block " << b << " sample " << i;
    EXPECT_EQ(wav->Sample24(kBlockFloats), 8388607);
    EXPECT_EQ(wav->Sample24(kBlockFloats + 1), -8388608);
}

// A file whose writes wait until the test lets them go, or fail from a given write on.
class GatedFile final : public RecordingFile {
  public:
    struct Control {
        std::mutex mutex;
        std::condition_variable changed;
        bool open_gate = true;
        int writes_started = 0;
        int fail_from_write = -1;  // 0-based index of the first data write that fails
        uint64_t data_bytes = 0;
        int header_writes = 0;
    };
    explicit GatedFile(Control& control) : c_(control) {}
    bool Create(const std::filesystem::path&) override { return true; }
    bool Seek(uint64_t offset) override {
        at_ = offset;
        return true;
    }
    bool Write(std::span<const uint8_t> bytes) override {
        std::unique_lock lock(c_.mutex);
        if (at_ == 0) {
            ++c_.header_writes;
            at_ += bytes.size();
            return true;
        }
        const int index = c_.writes_started++;
        c_.changed.notify_all();
        c_.changed.wait(lock, [&] { return c_.open_gate; });
        if (c_.fail_from_write >= 0 && index >= c_.fail_from_write) return false;
        c_.data_bytes += bytes.size();
        return true;
    }
    bool Close() override { return true; }

  private:
    Control& c_;
    uint64_t at_ = 0;
};

TEST_F(RecordingTest, AWriterBehindDropsBlocksCountsThemAndSaysSoOnce) {
    GatedFile::Control control;
    control.open_gate = false;
    RecordingOptions options = Options();
    options.queue_blocks = 2;
    options.make_file = [&] { return std::make_unique<GatedFile>(control); };
    Recording recording(console, options);
    ASSERT_EQ(recording.StartRecording(6144000.0f, 0), 0);
    const std::vector<float> block = TestBlock(0);
    // The writer holds the first block in its write until the gate opens, so two blocks
    // fill the queue and the other four find it full.
    for (int b = 0; b < 6; ++b) recording.OnBlock(block);
    {
        std::lock_guard lock(control.mutex);
        control.open_gate = true;
    }
    control.changed.notify_all();
    recording.StopRecording();
    EXPECT_EQ(recording.LastFigures().blocks_taken, 2u);
    EXPECT_EQ(recording.LastFigures().blocks_written, 2u);
    EXPECT_EQ(recording.LastFigures().blocks_dropped, 4u);
    EXPECT_EQ(console.Count("Recording: blocks dropped, the disk does not keep up\n"), 1u);
    EXPECT_EQ(LoadLe32(recording.HeaderImage().data() + kDataSizeOffset), 2 * kRecordingBlockBytes);
    EXPECT_EQ(control.header_writes, 2);  // at the start, and with the sizes at the stop
}

TEST_F(RecordingTest, AFailedWriteEndsTheDataWithTheLastWholeBlock) {
    GatedFile::Control control;
    control.fail_from_write = 1;
    RecordingOptions options = Options();
    options.make_file = [&] { return std::make_unique<GatedFile>(control); };
    Recording recording(console, options);
    ASSERT_EQ(recording.StartRecording(6144000.0f, 0), 0);
    const std::vector<float> block = TestBlock(0);
    for (int b = 0; b < 4; ++b) recording.OnBlock(block);
    recording.StopRecording();
    EXPECT_EQ(recording.LastFigures().blocks_written, 1u);
    EXPECT_TRUE(recording.LastFigures().write_failed);
    EXPECT_EQ(console.Count("Recording: write error, no more blocks written\n"), 1u);
    EXPECT_EQ(LoadLe32(recording.HeaderImage().data() + kDataSizeOffset), kRecordingBlockBytes);
    EXPECT_EQ(LoadLe32(recording.HeaderImage().data() + kRiffSizeOffset),
              308u + kRecordingBlockBytes);
}

TEST(RecordingWriterTest, TheBlockLimitEndsWhatTheFileTakesWithoutDrops) {
    platform::Console console(platform::Console::Mode::kCapture);
    GatedFile::Control control;
    GatedFile file(control);
    file.Seek(kRecordingHeaderBytes);
    RecordingWriter writer(console, 8);
    ASSERT_TRUE(writer.Allocate());
    ASSERT_TRUE(writer.Begin(file, 3));
    const std::vector<float> block = TestBlock(0);
    for (int b = 0; b < 6; ++b) writer.Offer(block);
    const WriterFigures figures = writer.End();
    EXPECT_EQ(figures.blocks_taken, 3u);
    EXPECT_EQ(figures.blocks_written, 3u);
    EXPECT_EQ(figures.blocks_dropped, 0u);
    EXPECT_EQ(control.data_bytes, 3u * kRecordingBlockBytes);
    EXPECT_EQ(console.Captured(), "Recording: block limit reached (3 blocks)\n");
    writer.Offer(block);  // after the end: nothing is taken
    EXPECT_EQ(writer.End().blocks_taken, 3u);
}

}  // namespace
}  // namespace zum::audio
