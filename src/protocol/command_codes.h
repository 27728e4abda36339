// The command codes of the protocol, their names, and the minimum request length of each.
//
// A request is a frame with one of these codes and a payload that begins with the 4-byte
// tag; its reply carries the same code. The command table of the server is built from
// Commands(), whose minimum lengths come from the request layouts, so a handler and its
// table entry cannot disagree on what the payload must hold. The client sends these codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zum::protocol {

enum class CommandCode : uint32_t {
    kGetIdentity = 1,
    kGetByteParameters = 2,
    kGetRealParameters = 3,
    kGetWordParameters = 4,
    kGetCodeList = 5,
    kSetSweepTable = 6,
    kStartManualMode = 7,
    kStopManualMode = 8,
    kReadResults = 9,
    kSweepStop = 10,
    kSweepStart = 11,
    kGetModelInfo = 12,
    kReadScopeSpectrum = 14,
    kSetTrGenFreqReg = 15,
    kSetTrGenFreqLev = 16,
    kReadTrackingCal = 17,
    kStoreTrackingCal = 18,
    kSetTrackingCal = 19,
    kReloadSettings = 20,
    kGetBinConfigurations = 21,
    kSetCalSweepTable = 26,
    kCalSweepStart = 27,
    kCalSweepStop = 28,
    kReadPreselBands = 29,
    kSelectPath = 30,
    kSetNcoOffset = 32,
    kGetNcoOffset = 33,
    kSetNco = 35,
    kReadBlockCapture = 38,
    kSetOscilloscopeThr = 39,
    kCalNextFrequency = 40,
    kCopyCalSection = 52,
    kRecording = 128,
    kEcho = 129,
    kSetAgcMode = 130,
    kSetAudioValue = 131,
    kGetLastClient = 0x8001,
    // Outside the instrument's codes: the read-only status of the store operations and of
    // start-up.
    kGetServerStatus = 0x8010,
};

// The code as it goes on the wire.
constexpr uint32_t Wire(CommandCode code) {
    return static_cast<uint32_t>(code);
}

struct CommandListing {
    CommandCode code;
    const char* name;          // e.g. "CmdGetIdentity"
    size_t min_request_bytes;  // payload bytes the handler reads, tag included
};

// Every code, ascending.
std::span<const CommandListing> Commands();

}  // namespace zum::protocol
