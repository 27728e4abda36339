#include "link/frame_codec.h"

#include <gtest/gtest.h>

namespace zum::link {
namespace {

TEST(FrameCodec, EmptyRequestCarriesCodeByteSumAndEmptyReplyZero) {
    uint8_t frame[20];
    EncodeFrame(frame, 0x01020304, {}, EmptyPayloadChecksum::kCodeBytes);
    EXPECT_EQ(frame[16], 1 + 2 + 3 + 4);
    EncodeFrame(frame, 0x01020304, {}, EmptyPayloadChecksum::kZero);
    EXPECT_EQ(frame[16] | frame[17] | frame[18] | frame[19], 0);
}

}  // namespace
}  // namespace zum::link
