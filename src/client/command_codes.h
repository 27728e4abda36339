// The command codes and operating modes the client library sends, as the wire values of the
// protocol's (protocol/command_codes.h, protocol/operating_modes.h), and how a code is named
// in messages.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/command_codes.h"
#include "protocol/operating_modes.h"

namespace zum::client {

inline constexpr uint32_t kCmdGetIdentity = protocol::Wire(protocol::CommandCode::kGetIdentity);
inline constexpr uint32_t kCmdGetByteParameters =
    protocol::Wire(protocol::CommandCode::kGetByteParameters);
inline constexpr uint32_t kCmdGetRealParameters =
    protocol::Wire(protocol::CommandCode::kGetRealParameters);
inline constexpr uint32_t kCmdGetWordParameters =
    protocol::Wire(protocol::CommandCode::kGetWordParameters);
inline constexpr uint32_t kCmdGetCodeList = protocol::Wire(protocol::CommandCode::kGetCodeList);
inline constexpr uint32_t kCmdSetSweepTable = protocol::Wire(protocol::CommandCode::kSetSweepTable);
inline constexpr uint32_t kCmdStartManualMode =
    protocol::Wire(protocol::CommandCode::kStartManualMode);
inline constexpr uint32_t kCmdStopManualMode =
    protocol::Wire(protocol::CommandCode::kStopManualMode);
inline constexpr uint32_t kCmdReadResults = protocol::Wire(protocol::CommandCode::kReadResults);
inline constexpr uint32_t kCmdSweepStop = protocol::Wire(protocol::CommandCode::kSweepStop);
inline constexpr uint32_t kCmdSweepStart = protocol::Wire(protocol::CommandCode::kSweepStart);
inline constexpr uint32_t kCmdGetModelInfo = protocol::Wire(protocol::CommandCode::kGetModelInfo);
inline constexpr uint32_t kCmdReadScopeSpectrum =
    protocol::Wire(protocol::CommandCode::kReadScopeSpectrum);
inline constexpr uint32_t kCmdSetTrGenFreqReg =
    protocol::Wire(protocol::CommandCode::kSetTrGenFreqReg);
inline constexpr uint32_t kCmdSetTrGenFreqLev =
    protocol::Wire(protocol::CommandCode::kSetTrGenFreqLev);
inline constexpr uint32_t kCmdReadTrackingCal =
    protocol::Wire(protocol::CommandCode::kReadTrackingCal);
inline constexpr uint32_t kCmdStoreTrackingCal =
    protocol::Wire(protocol::CommandCode::kStoreTrackingCal);
inline constexpr uint32_t kCmdSetTrackingCal =
    protocol::Wire(protocol::CommandCode::kSetTrackingCal);
inline constexpr uint32_t kCmdReloadSettings =
    protocol::Wire(protocol::CommandCode::kReloadSettings);
inline constexpr uint32_t kCmdGetBinConfigurations =
    protocol::Wire(protocol::CommandCode::kGetBinConfigurations);
inline constexpr uint32_t kCmdSetCalSweepTable =
    protocol::Wire(protocol::CommandCode::kSetCalSweepTable);
inline constexpr uint32_t kCmdCalSweepStart = protocol::Wire(protocol::CommandCode::kCalSweepStart);
inline constexpr uint32_t kCmdCalSweepStop = protocol::Wire(protocol::CommandCode::kCalSweepStop);
inline constexpr uint32_t kCmdReadPreselBands =
    protocol::Wire(protocol::CommandCode::kReadPreselBands);
inline constexpr uint32_t kCmdSelectPath = protocol::Wire(protocol::CommandCode::kSelectPath);
inline constexpr uint32_t kCmdSetNcoOffset = protocol::Wire(protocol::CommandCode::kSetNcoOffset);
inline constexpr uint32_t kCmdGetNcoOffset = protocol::Wire(protocol::CommandCode::kGetNcoOffset);
inline constexpr uint32_t kCmdSetNco = protocol::Wire(protocol::CommandCode::kSetNco);
inline constexpr uint32_t kCmdReadBlockCapture =
    protocol::Wire(protocol::CommandCode::kReadBlockCapture);
inline constexpr uint32_t kCmdSetOscilloscopeThr =
    protocol::Wire(protocol::CommandCode::kSetOscilloscopeThr);
inline constexpr uint32_t kCmdCalNextFrequency =
    protocol::Wire(protocol::CommandCode::kCalNextFrequency);
inline constexpr uint32_t kCmdCopyCalSection =
    protocol::Wire(protocol::CommandCode::kCopyCalSection);
inline constexpr uint32_t kCmdRecording = protocol::Wire(protocol::CommandCode::kRecording);
inline constexpr uint32_t kCmdEcho = protocol::Wire(protocol::CommandCode::kEcho);
inline constexpr uint32_t kCmdSetAgcMode = protocol::Wire(protocol::CommandCode::kSetAgcMode);
inline constexpr uint32_t kCmdSetAudioValue = protocol::Wire(protocol::CommandCode::kSetAudioValue);
inline constexpr uint32_t kCmdGetLastClient = protocol::Wire(protocol::CommandCode::kGetLastClient);
inline constexpr uint32_t kCmdGetServerStatus =
    protocol::Wire(protocol::CommandCode::kGetServerStatus);

// Operating modes a sweep or calibration table sets, as the byte the table carries.
inline constexpr uint8_t kModeManual = protocol::ModeByte(protocol::OperatingMode::kManual);
inline constexpr uint8_t kModeSingleSweep =
    protocol::ModeByte(protocol::OperatingMode::kSingleSweep);
inline constexpr uint8_t kModeContinuousSweep =
    protocol::ModeByte(protocol::OperatingMode::kContinuousSweep);
inline constexpr uint8_t kModeCalibrationSweep =
    protocol::ModeByte(protocol::OperatingMode::kCalibrationSweep);
inline constexpr uint8_t kModeFixedList = protocol::ModeByte(protocol::OperatingMode::kFixedList);

// "command 12", or "command 0x8001" for the codes with bit 15 set.
inline std::string CommandText(uint32_t code) {
    if (code < 0x8000) return "command " + std::to_string(code);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const unsigned digit = (code >> shift) & 0xFu;
        if (hex.empty() && digit == 0 && shift > 12) continue;  // at least four digits
        hex.push_back(kDigits[digit]);
    }
    return "command 0x" + hex;
}

}  // namespace zum::client
