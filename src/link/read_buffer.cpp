#include "link/read_buffer.h"

namespace zum::link {

int ReadBuffer(ByteSource& source, uint8_t* destination, int32_t wanted, int32_t* received_count,
               platform::Console& console) {
    using platform::ReceiveOutcome;
    const platform::ReceiveResult result =
        source.Receive({destination, static_cast<size_t>(wanted > 0 ? wanted : 0)});
    switch (result.outcome) {
        case ReceiveOutcome::kBytes: {
            const auto count = static_cast<int32_t>(result.bytes);
            *received_count += count;
            return count;
        }
        case ReceiveOutcome::kWouldBlock:
            return kReadWouldBlock;
        case ReceiveOutcome::kPeerClosed:
        case ReceiveOutcome::kReset:
            return kReadPeerClosed;
        case ReceiveOutcome::kAborted:
            return kReadAborted;
        case ReceiveOutcome::kError:
            break;
    }
    console.Printf("ERROR ReadBuffer: %d\n", result.error);
    return kReadFailed;
}

}  // namespace zum::link
