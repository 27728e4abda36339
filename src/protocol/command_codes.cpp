#include "protocol/command_codes.h"

#include "protocol/parameter_requests.h"
#include "protocol/sweep_requests.h"

namespace zum::protocol {
namespace {

// A command that reads nothing of the request (no parameters, reply not built from the
// tag) accepts an empty payload; every other takes its minimum from its layout. The
// variable-length commands (6, 18, 19, 26) need their fixed part; their decoders check the
// count against the payload received.
constexpr size_t kNoParameters = 0;

constexpr CommandListing kCommands[] = {
    {CommandCode::kGetIdentity, "CmdGetIdentity", kNoParameters},
    {CommandCode::kGetByteParameters, "CmdGetByteParameters", kNoParameters},
    {CommandCode::kGetRealParameters, "CmdGetRealParameters", kNoParameters},
    {CommandCode::kGetWordParameters, "CmdGetWordParameters", kNoParameters},
    {CommandCode::kGetCodeList, "CmdGetCodeList", kNoParameters},
    {CommandCode::kSetSweepTable, "CmdSetSweepTable", SweepTableLayout::kMinBytes},
    {CommandCode::kStartManualMode, "CmdStartManualMode", kNoParameters},
    {CommandCode::kStopManualMode, "CmdStopManualMode", kNoParameters},
    {CommandCode::kReadResults, "CmdReadResults", kNoParameters},
    {CommandCode::kSweepStop, "CmdSweepStop", kNoParameters},
    {CommandCode::kSweepStart, "CmdSweepStart", kNoParameters},
    {CommandCode::kGetModelInfo, "CmdGetModelInfo", kNoParameters},
    {CommandCode::kReadScopeSpectrum, "CmdReadScopeSpectrum", kNoParameters},
    {CommandCode::kSetTrGenFreqReg, "CmdSetTrGenFreqReg", TrGenFreqRegLayout::kMinBytes},
    {CommandCode::kSetTrGenFreqLev, "CmdSetTrGenFreqLev", TrGenFreqLevLayout::kMinBytes},
    {CommandCode::kReadTrackingCal, "CmdReadTrackingCal", kNoParameters},
    {CommandCode::kStoreTrackingCal, "CmdStoreTrackingCal", TrackingCalLayout::kMinBytes},
    {CommandCode::kSetTrackingCal, "CmdSetTrackingCal", TrackingCalLayout::kMinBytes},
    {CommandCode::kReloadSettings, "CmdReloadSettings", kNoParameters},
    {CommandCode::kGetBinConfigurations, "CmdGetBinConfigurations", kNoParameters},
    {CommandCode::kSetCalSweepTable, "CmdSetCalSweepTable", CalSweepTableLayout::kMinBytes},
    {CommandCode::kCalSweepStart, "CmdCalSweepStart", kNoParameters},
    {CommandCode::kCalSweepStop, "CmdCalSweepStop", kNoParameters},
    {CommandCode::kReadPreselBands, "CmdReadPreselBands", kNoParameters},
    {CommandCode::kSelectPath, "CmdSelectPath", SelectPathLayout::kMinBytes},
    {CommandCode::kSetNcoOffset, "CmdSetNcoOffset", NcoOffsetLayout::kMinBytes},
    {CommandCode::kGetNcoOffset, "CmdGetNcoOffset", kNoParameters},
    {CommandCode::kSetNco, "CmdSetNco", NcoLayout::kMinBytes},
    {CommandCode::kReadBlockCapture, "CmdReadBlockCapture", kNoParameters},
    {CommandCode::kSetOscilloscopeThr, "CmdSetOscilloscopeThr", OscilloscopeThrLayout::kMinBytes},
    {CommandCode::kCalNextFrequency, "CmdCalNextFrequency", kNoParameters},
    {CommandCode::kCopyCalSection, "CmdCopyCalSection", CopyCalSectionLayout::kMinBytes},
    {CommandCode::kRecording, "CmdRecording", RecordingLayout::kMinBytes},
    {CommandCode::kEcho, "CmdEcho", EchoLayout::kMinBytes},
    {CommandCode::kSetAgcMode, "CmdSetAgcMode", AgcModeLayout::kMinBytes},
    {CommandCode::kSetAudioValue, "CmdSetAudioValue", AudioValueLayout::kMinBytes},
    {CommandCode::kGetLastClient, "CmdGetLastClient", kNoParameters},
    {CommandCode::kGetServerStatus, "CmdGetServerStatus", kNoParameters},
};

// The minimum lengths the table has always had, so that a layout change shows here.
static_assert(SweepTableLayout::kMinBytes == 27);
static_assert(CalSweepTableLayout::kMinBytes == 30);
static_assert(TrGenFreqRegLayout::kMinBytes == 14 && TrGenFreqLevLayout::kMinBytes == 13);
static_assert(TrackingCalLayout::kMinBytes == 8 && CopyCalSectionLayout::kMinBytes == 29);
static_assert(SelectPathLayout::kMinBytes == 5 && NcoOffsetLayout::kMinBytes == 8 &&
              NcoLayout::kMinBytes == 12);

}  // namespace

std::span<const CommandListing> Commands() {
    return kCommands;
}

}  // namespace zum::protocol
