// One question to the system service over the local pipe, and its answer.
//
// Each exchange opens the pipe, writes the question with its terminating zero, reads the
// answer's length as 4 characters of decimal text, reads that many bytes into a zeroed
// 256-byte reply buffer and closes the pipe again; no connection stays open. Bytes that do
// not come stay zero, so a short answer reads as empty fields. Callers: the system-parameter
// relay and the network query (system_parameters), on the main thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace zum::services {

inline constexpr size_t kPipeReplyBufferBytes = 256;
// The most reply text the buffer holds with a zero behind it.
inline constexpr int32_t kMaxPipeReplyBytes = kPipeReplyBufferBytes - 1;
inline constexpr size_t kPipeLengthFieldBytes = 4;
// The whole exchange, from the open to the last byte of the answer, lasts at most this
// long: the main loop waits for it, and a service that hangs must not stop the loop from
// polling the clients for longer than this.
inline constexpr uint32_t kPipeExchangeTimeoutMs = 2000;

struct PipeReply {
    // 0: the pipe was opened and asked. Else the system's error number of the open, which
    // has been printed as "CreateFile failed with error %d\n".
    int open_error = 0;
    // The answer's length as announced, kept within 0..kMaxPipeReplyBytes.
    int32_t length = 0;
    // The answer, zero beyond what came.
    std::array<char, kPipeReplyBufferBytes> text{};

    std::span<const uint8_t> Bytes() const {
        return {reinterpret_cast<const uint8_t*>(text.data()), static_cast<size_t>(length)};
    }
};

// The answer's length from its 4-character field: leading blanks and a sign allowed, digits
// up to the first other character, 0 when there are none.
int32_t ParsePipeLengthField(std::span<const char, kPipeLengthFieldBytes> field);

// Asks `request` (without its zero; the zero is sent behind it) of the service at
// `pipe_path`. An announced length above kMaxPipeReplyBytes, or below 0, is cut to what the
// buffer holds and said so in one console line; the rest of such an answer is left unread.
PipeReply PipeExchange(const std::string& pipe_path, std::string_view request,
                       platform::Console& console);

}  // namespace zum::services
