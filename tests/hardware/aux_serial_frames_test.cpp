// The auxiliary controller's frames: encoders and the controller-side decoder, over bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hardware/aux_frames.h"

namespace zum::hardware {
namespace {

std::vector<uint8_t> Frame(const AuxFrameBuffer& buffer, size_t length) {
    return {buffer.begin(), buffer.begin() + static_cast<long>(length)};
}

TEST(AuxFramesTest, EncodesEachFrameToTheController) {
    AuxFrameBuffer buffer;
    const uint8_t record[kNetworkRecordBytes] = {192, 168, 1,   10, 255, 255, 255,
                                                 0,   192, 168, 1,  1,   0,   1};
    std::vector<uint8_t> expected{1, 192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1, 0, 1};
    EXPECT_EQ(Frame(buffer, EncodeNetworkRecordFrame(record, buffer)), expected);

    EXPECT_EQ(Frame(buffer, EncodeTrackingByteFrame(10, buffer)), (std::vector<uint8_t>{3, 10}));

    const uint8_t gone[kClientAddressBytes] = {0, 0, 0, 0};
    EXPECT_EQ(Frame(buffer, EncodeClientAddressFrame(gone, buffer)),
              (std::vector<uint8_t>{4, 0, 0, 0, 0}));

    // A 12-byte system-values text goes out as a 17-byte frame: type, count LE, text.
    const std::string text = "CPU 45.0C ok";
    const size_t length = EncodeSystemValuesFrame(
        {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, buffer);
    ASSERT_EQ(length, 17u);
    EXPECT_EQ(Frame(buffer, 5), (std::vector<uint8_t>{5, 12, 0, 0, 0}));
    EXPECT_EQ(std::string(buffer.begin() + 5, buffer.begin() + 17), text);
}

// A text the 64-byte buffer cannot hold is cut to 59 bytes and the count says so.
TEST(AuxFramesTest, LongSystemValuesAreCutToTheBuffer) {
    AuxFrameBuffer buffer;
    const std::vector<uint8_t> text(200, 'x');
    EXPECT_EQ(EncodeSystemValuesFrame(text, buffer), kAuxFrameBufferBytes);
    EXPECT_EQ(buffer[1], kMaxSystemValuesBytes);
    EXPECT_EQ(buffer[2], 0);

    const AuxFrameView frame = DecodeFrameToController(buffer);
    EXPECT_EQ(frame.status, AuxDecodeStatus::kComplete);
    EXPECT_EQ(frame.payload.size(), kMaxSystemValuesBytes);
}

// Every frame decodes whole, and every shorter prefix of it asks for more.
TEST(AuxFramesTest, DecodesCompleteFramesAndAsksForMoreOnPrefixes) {
    const std::vector<std::vector<uint8_t>> frames{
        {1, 10, 0, 0, 2, 255, 0, 0, 0, 10, 0, 0, 1, 0, 1},
        {3, 2},
        {4, 127, 0, 0, 1},
        {5, 3, 0, 0, 0, 'a', 'b', 'c'},
        {5, 0, 0, 0, 0},
    };
    for (const std::vector<uint8_t>& bytes : frames) {
        SCOPED_TRACE(static_cast<int>(bytes[0]));
        std::vector<uint8_t> with_next = bytes;
        with_next.push_back(3);  // the start of the next frame is not taken
        const AuxFrameView frame = DecodeFrameToController(with_next);
        ASSERT_EQ(frame.status, AuxDecodeStatus::kComplete);
        EXPECT_EQ(frame.type, bytes[0]);
        EXPECT_EQ(frame.consumed, bytes.size());
        const size_t header = bytes[0] == 5 ? 5 : 1;
        EXPECT_EQ(std::vector<uint8_t>(frame.payload.begin(), frame.payload.end()),
                  std::vector<uint8_t>(bytes.begin() + static_cast<long>(header), bytes.end()));
        for (size_t n = 0; n < bytes.size(); ++n) {
            EXPECT_EQ(DecodeFrameToController({bytes.data(), n}).status, AuxDecodeStatus::kNeedMore)
                << n;
        }
    }
}

// Types the controller does not take from the server, and a count above what its buffer
// holds (checked before waiting for that many bytes), skip one byte.
TEST(AuxFramesTest, UnknownTypesAndOversizedCountsAreInvalid) {
    for (const uint8_t type : {0, 2, 6, 7, 255}) {
        const uint8_t bytes[] = {type, 3, 2};
        const AuxFrameView frame = DecodeFrameToController(bytes);
        EXPECT_EQ(frame.status, AuxDecodeStatus::kInvalid) << static_cast<int>(type);
        EXPECT_EQ(frame.consumed, 1u);
    }
    const uint8_t too_long[] = {5, 60, 0, 0, 0};
    EXPECT_EQ(DecodeFrameToController(too_long).status, AuxDecodeStatus::kInvalid);
    const uint8_t huge[] = {5, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(DecodeFrameToController(huge).status, AuxDecodeStatus::kInvalid);
}

}  // namespace
}  // namespace zum::hardware
