// Fuzz target: the frame readers on both ends of the auxiliary controller's serial line.
//
// The input's first byte chooses how the rest arrives in chunks (as in the frame receiver
// target); the rest is the byte stream on the line.
//  - The controller's reader (the simulated controller's firmware) gathers the chunks and
//    decodes frames to the controller. Every frame it takes must encode back to exactly
//    the bytes it consumed, every byte must be either consumed or still pending, and what
//    stays pending must be less than the longest frame (type 5 with 59 bytes of text).
//  - The server's reader (PollAuxSerial) reads the same stream as controller requests from
//    a serial port that delivers it; a network record handed on is never longer than 14
//    bytes, and every frame the poll writes back is one whole client-address frame.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "fuzz_target.h"
#include "hardware/aux_frames.h"
#include "hardware/aux_poll.h"
#include "hardware/aux_serial_port.h"
#include "link/last_client.h"
#include "platform/console.h"
#include "platform/serial_port.h"

namespace {

namespace hw = zum::hardware;
using zum::platform::SerialIoOutcome;
using zum::platform::SerialIoResult;

// Chunk sizes for a stream of `size` bytes: split 0 one chunk, 1 single bytes, n chunks of
// 1 to 4n bytes (pseudo-random, fixed by n).
std::deque<size_t> Chunks(size_t size, uint8_t split) {
    std::deque<size_t> chunks;
    uint32_t rng = 0x9E3779B9u * (split + 1u);
    for (size_t at = 0; at < size;) {
        size_t chunk = size - at;
        if (split == 1) {
            chunk = 1;
        } else if (split > 1) {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            chunk = std::min<size_t>(chunk, 1 + rng % (4u * split));
        }
        chunks.push_back(chunk);
        at += chunk;
    }
    return chunks;
}

void CheckControllerReader(std::span<const uint8_t> stream, uint8_t split) {
    std::vector<uint8_t> pending;
    size_t consumed_total = 0;
    size_t fed = 0;
    for (size_t chunk : Chunks(stream.size(), split)) {
        pending.insert(pending.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                       stream.begin() + static_cast<std::ptrdiff_t>(fed + chunk));
        fed += chunk;
        size_t at = 0;
        for (;;) {
            const std::span<const uint8_t> rest = std::span<const uint8_t>(pending).subspan(at);
            const hw::AuxFrameView frame = hw::DecodeFrameToController(rest);
            if (frame.status == hw::AuxDecodeStatus::kNeedMore) {
                FUZZ_CHECK(frame.consumed == 0, "an incomplete frame consumed bytes");
                break;
            }
            FUZZ_CHECK(frame.consumed >= 1 && frame.consumed <= rest.size(),
                       "consumed outside the bytes given");
            if (frame.status == hw::AuxDecodeStatus::kInvalid) {
                FUZZ_CHECK(frame.consumed == 1, "an invalid byte skipped more than itself");
            } else {
                hw::AuxFrameBuffer encoded{};
                size_t length = 0;
                switch (frame.type) {
                    case hw::kAuxFrameNetworkRecord:
                        FUZZ_CHECK(frame.payload.size() == hw::kNetworkRecordBytes, "type 1");
                        length = hw::EncodeNetworkRecordFrame(
                            frame.payload.first<hw::kNetworkRecordBytes>(), encoded);
                        break;
                    case hw::kAuxFrameTrackingByte:
                        FUZZ_CHECK(frame.payload.size() == 1, "type 3");
                        length = hw::EncodeTrackingByteFrame(frame.payload[0], encoded);
                        break;
                    case hw::kAuxFrameClientAddress:
                        FUZZ_CHECK(frame.payload.size() == hw::kClientAddressBytes, "type 4");
                        length = hw::EncodeClientAddressFrame(
                            frame.payload.first<hw::kClientAddressBytes>(), encoded);
                        break;
                    case hw::kAuxFrameSystemValues:
                        FUZZ_CHECK(frame.payload.size() <= hw::kMaxSystemValuesBytes, "type 5");
                        length = hw::EncodeSystemValuesFrame(frame.payload, encoded);
                        break;
                    default:
                        FUZZ_CHECK(false, "a frame of a type the controller does not read");
                }
                FUZZ_CHECK(length == frame.consumed &&
                               std::equal(encoded.begin(),
                                          encoded.begin() + static_cast<std::ptrdiff_t>(length),
                                          rest.begin()),
                           "a decoded frame does not encode back to its bytes");
            }
            at += frame.consumed;
            consumed_total += frame.consumed;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(at));
        FUZZ_CHECK(pending.size() < 5 + hw::kMaxSystemValuesBytes, "pending beyond one frame");
    }
    FUZZ_CHECK(consumed_total + pending.size() == stream.size(), "bytes lost by the reader");
}

// The controller's side of COM1 for the server: reads deliver the stream, at most one
// chunk per read; writes are recorded.
struct LineScript {
    std::span<const uint8_t> stream;
    std::deque<size_t> chunks;
    size_t offset = 0;
    std::vector<std::vector<uint8_t>> written;
};

class ScriptedPort final : public zum::platform::SerialPort {
  public:
    explicit ScriptedPort(LineScript& script) : script_(script) {}
    zum::platform::SerialOpenResult Open(const std::string&) override {
        open_ = true;
        return {zum::platform::SerialOpenOutcome::kOpened, 0};
    }
    bool IsOpen() const override { return open_; }
    int ReadLineSettings(zum::platform::SerialLineSettings&) override { return 0; }
    int WriteLineSettings(const zum::platform::SerialLineSettings&) override { return 0; }
    int SetTimeouts(const zum::platform::SerialTimeouts&) override { return 0; }
    SerialIoResult Write(std::span<const uint8_t> bytes) override {
        script_.written.emplace_back(bytes.begin(), bytes.end());
        return {SerialIoOutcome::kDone, bytes.size(), 0};
    }
    SerialIoResult Read(std::span<uint8_t> destination) override {
        if (script_.chunks.empty()) return {SerialIoOutcome::kTimedOut, 0, 0};
        const size_t n = std::min(destination.size(), script_.chunks.front());
        std::copy_n(script_.stream.data() + script_.offset, n, destination.data());
        script_.offset += n;
        script_.chunks.front() -= n;
        if (script_.chunks.front() == 0) script_.chunks.pop_front();
        return {n == destination.size() ? SerialIoOutcome::kDone : SerialIoOutcome::kTimedOut, n,
                0};
    }
    void Close() override { open_ = false; }

  private:
    LineScript& script_;
    bool open_ = false;
};

class RecordingRequests final : public hw::AuxRequestHandler {
  public:
    void ApplyNetworkRecord(std::span<const uint8_t> payload) override {
        FUZZ_CHECK(payload.size() <= hw::kNetworkRecordBytes, "a network record over 14 bytes");
        ++applied;
    }
    void AnswerNetworkQuery() override { ++queries; }
    size_t applied = 0;
    size_t queries = 0;
};

void CheckServerReader(std::span<const uint8_t> stream, uint8_t split) {
    LineScript script{stream, Chunks(stream.size(), split), 0, {}};
    zum::platform::Console console(zum::platform::Console::Mode::kCapture);
    hw::SerialPortNames names;
    names.Assign(hw::kAuxComPort, "/fuzz/COM1");
    hw::SerialPortLayer layer(names, console,
                              [&script] { return std::make_unique<ScriptedPort>(script); });
    hw::AuxSerialPort port(layer);
    FUZZ_CHECK(port.Open() == 0, "the scripted port did not open");

    zum::link::LastClientRecord last_client;
    RecordingRequests requests;
    hw::AuxSerialPoll poll(port, last_client.LastClientAddress, requests);
    // Each poll reads at least one byte while any is left; the client address changes now
    // and then, as commands from different clients would make it.
    for (size_t polls = 0; !script.chunks.empty() && polls <= stream.size(); ++polls) {
        last_client.LastClientAddress = static_cast<uint32_t>(polls / 3) * 0x01010101u;
        poll.PollAuxSerial();
    }
    FUZZ_CHECK(script.chunks.empty(), "a poll read nothing while bytes were waiting");
    for (const auto& frame : script.written) {
        const hw::AuxFrameView view = hw::DecodeFrameToController(frame);
        FUZZ_CHECK(view.status == hw::AuxDecodeStatus::kComplete &&
                       view.type == hw::kAuxFrameClientAddress && view.consumed == frame.size(),
                   "the poll wrote something other than one client-address frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t split = data[0];
    const std::span<const uint8_t> stream(data + 1, size - 1);
    CheckControllerReader(stream, split);
    CheckServerReader(stream, split);
    return 0;
}
