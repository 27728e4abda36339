// Command codes the client library sends, and how a code is named in messages.
//
// The client keeps its own list (it does not link the server's command table): a request is
// a frame with one of these codes, and its reply carries the same code.
#pragma once

#include <cstdint>
#include <string>

namespace zum::client {

inline constexpr uint32_t kCmdGetIdentity = 1;
inline constexpr uint32_t kCmdGetByteParameters = 2;
inline constexpr uint32_t kCmdGetRealParameters = 3;
inline constexpr uint32_t kCmdGetWordParameters = 4;
inline constexpr uint32_t kCmdGetCodeList = 5;
inline constexpr uint32_t kCmdGetModelInfo = 12;
inline constexpr uint32_t kCmdSetTrGenFreqReg = 15;
inline constexpr uint32_t kCmdSetTrGenFreqLev = 16;
inline constexpr uint32_t kCmdReadTrackingCal = 17;
inline constexpr uint32_t kCmdStoreTrackingCal = 18;
inline constexpr uint32_t kCmdSetTrackingCal = 19;
inline constexpr uint32_t kCmdReloadSettings = 20;
inline constexpr uint32_t kCmdGetBinConfigurations = 21;
inline constexpr uint32_t kCmdReadPreselBands = 29;
inline constexpr uint32_t kCmdSelectPath = 30;
inline constexpr uint32_t kCmdSetNcoOffset = 32;
inline constexpr uint32_t kCmdGetNcoOffset = 33;
inline constexpr uint32_t kCmdSetNco = 35;
inline constexpr uint32_t kCmdCopyCalSection = 52;
inline constexpr uint32_t kCmdEcho = 129;
inline constexpr uint32_t kCmdGetLastClient = 0x8001;
inline constexpr uint32_t kCmdGetServerStatus = 0x8010;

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
