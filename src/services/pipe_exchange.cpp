#include "services/pipe_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/local_pipe.h"

namespace zum::services {
namespace {

using Clock = std::chrono::steady_clock;

uint32_t RemainingMs(Clock::time_point end) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<uint32_t>(std::max<int64_t>(left, 0));
}

}  // namespace

int32_t ParsePipeLengthField(std::span<const char, kPipeLengthFieldBytes> field) {
    char text[kPipeLengthFieldBytes + 1] = {};
    std::memcpy(text, field.data(), kPipeLengthFieldBytes);
    // Four characters cannot hold more than 9999 or less than -999: no overflow.
    return static_cast<int32_t>(std::strtol(text, nullptr, 10));
}

PipeReply PipeExchange(const std::string& pipe_path, std::string_view request,
                       platform::Console& console) {
    PipeReply reply;
    platform::LocalPipe pipe;
    reply.open_error = pipe.Open(pipe_path);
    if (reply.open_error != 0) {
        console.Printf("CreateFile failed with error %d\n", reply.open_error);
        return reply;
    }
    const auto end = Clock::now() + std::chrono::milliseconds(kPipeExchangeTimeoutMs);

    // The question with its terminating zero. The write and read results are not looked at:
    // what does not come stays zero.
    std::vector<uint8_t> question(request.begin(), request.end());
    question.push_back(0);
    pipe.Write(question, RemainingMs(end));

    std::array<char, kPipeLengthFieldBytes> length_field{};
    pipe.Read(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(length_field.data()), length_field.size()),
        RemainingMs(end));
    const int32_t announced = ParsePipeLengthField(length_field);
    // The length comes off the wire: it is held to the reply buffer before anything is read
    // on its word. Cutting keeps the start of the answer, where the values are.
    reply.length = std::clamp(announced, int32_t{0}, kMaxPipeReplyBytes);
    if (reply.length != announced) {
        console.Printf("Pipe reply length %d out of range: %d bytes read\n", announced,
                       reply.length);
    }
    pipe.Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(reply.text.data()),
                                 static_cast<size_t>(reply.length)),
              RemainingMs(end));
    pipe.Close();
    return reply;
}

}  // namespace zum::services
