// The oscilloscope and audio commands as calls of the client library: the oscilloscope
// spectrum (14), the block capture (38), the oscilloscope threshold (39), the AGC mode (130)
// and the audio value (131); and the oscilloscope spectrum drawn as SVG.
//
// Each call is one request on the Client's connection; its reply is checked like every typed
// call's. The server fills its oscilloscope buffers from the incoming sample blocks, so both
// reads give zeros (-180 dB in every bin of the spectrum) until the acquisition has run.
// Used by zumctl's scope subcommands and the tests. No call throws.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/command_codes.h"

namespace zum::client {

inline constexpr int32_t kScopeBins = 2048;
inline constexpr int32_t kCaptureSamples = 12288;

// Command 14's reply: i32 2048, then exactly 2048 f32 levels in dB, the lowest frequency
// first (bin 1024 is the tuned frequency).
Result<std::vector<float>> ParseScopeSpectrum(std::span<const uint8_t> payload);

// Command 38's reply: i32 count, then I/Q pairs of f32. The count says how many samples the
// capture holds; the reply carries them all or only their first part (a server may send
// only its first 32 768 bytes), so whole pairs up to the count are taken as they come. A
// negative count, more pairs than the count, or a part of a pair is a bad reply.
struct BlockCapture {
    int32_t count = 0;      // samples the capture holds
    std::vector<float> iq;  // the pairs received, I then Q
};
Result<BlockCapture> ParseBlockCapture(std::span<const uint8_t> payload);

Result<std::vector<float>> ReadScopeSpectrum(Client& client);  // command 14
Result<BlockCapture> ReadBlockCapture(Client& client);         // command 38
// Command 39: the threshold the server stores (nothing on the server acts on it yet).
// Returns the echoed tag byte, as do the two audio calls.
Result<uint8_t> SetOscilloscopeThr(Client& client, float threshold);
Result<uint8_t> SetAgcMode(Client& client, uint8_t mode);    // command 130
Result<uint8_t> SetAudioValue(Client& client, float value);  // command 131

// The spectrum as an SVG document (800 x 480 user units): level in dB over the bin offset
// from the tuned frequency, -1024 to 1023, titled `title`. Levels that are not finite are
// left out of the trace.
std::string RenderScopeSvg(std::span<const float> levels_db, const std::string& title);

}  // namespace zum::client
