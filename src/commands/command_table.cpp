#include "commands/command_table.h"

namespace zum::commands {

// Minimum request length of each command: the payload bytes its handler reads, tag
// included. A command that reads nothing of the request (no parameters, reply not built
// from the tag) accepts an empty payload; one that echoes the tag needs the tag byte;
// parameters start at offset 4, so a command with parameters needs 4 + its parameter block.
// The variable-length commands (6, 18, 19, 26) need their fixed part here; their handlers
// check the count n against the payload they received.
CommandTable::CommandTable() {
    const struct {
        uint32_t code;
        const char* name;
        size_t min_bytes;
    } listed[] = {
        {1, "CmdGetIdentity", 0},
        {2, "CmdGetByteParameters", 0},
        {3, "CmdGetRealParameters", 0},
        {4, "CmdGetWordParameters", 0},
        {5, "CmdGetCodeList", 0},
        {6, "CmdSetSweepTable", 27},  // up to CalBypass; mode 6 reads no further
        {7, "CmdStartManualMode", 0},
        {8, "CmdStopManualMode", 0},
        {9, "CmdReadResults", 0},
        {10, "CmdSweepStop", 0},
        {11, "CmdSweepStart", 0},
        {12, "CmdGetModelInfo", 0},
        {14, "CmdReadScopeSpectrum", 0},
        {15, "CmdSetTrGenFreqReg", 14},  // u64 frequency, u16 amplitude code
        {16, "CmdSetTrGenFreqLev", 13},  // u8 on, u32 frequency word, f32 level
        {17, "CmdReadTrackingCal", 0},
        {18, "CmdStoreTrackingCal", 8},  // i32 n; the points are checked by the handler
        {19, "CmdSetTrackingCal", 8},
        {20, "CmdReloadSettings", 0},
        {21, "CmdGetBinConfigurations", 0},
        {26, "CmdSetCalSweepTable", 30},  // up to n
        {27, "CmdCalSweepStart", 0},
        {28, "CmdCalSweepStop", 0},
        {29, "CmdReadPreselBands", 0},
        {30, "CmdSelectPath", 5},
        {32, "CmdSetNcoOffset", 8},
        {33, "CmdGetNcoOffset", 0},
        {35, "CmdSetNco", 12},
        {38, "CmdReadBlockCapture", 0},
        {39, "CmdSetOscilloscopeThr", 8},
        {40, "CmdCalNextFrequency", 0},
        {52, "CmdCopyCalSection", 29},  // three u64 frequencies, u8 table selector
        {128, "CmdRecording", 5},
        {129, "CmdEcho", 1},  // echoes the first tag byte
        {130, "CmdSetAgcMode", 5},
        {131, "CmdSetAudioValue", 8},
        {0x8001, "CmdGetLastClient", 0},
        // Outside the instrument's codes: the read-only status of the store operations and
        // of start-up (status_command.h).
        {0x8010, "CmdGetServerStatus", 0},
    };
    for (const auto& entry : listed)
        entries_.emplace(entry.code, CommandEntry{entry.name, entry.min_bytes, {}});
}

bool CommandTable::Register(uint32_t code, CommandHandler handler) {
    auto it = entries_.find(code);
    if (it == entries_.end()) return false;
    it->second.handler = std::move(handler);
    return true;
}

const CommandEntry* CommandTable::Find(uint32_t code) const {
    auto it = entries_.find(code);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<uint32_t> CommandTable::Codes() const {
    std::vector<uint32_t> codes;
    codes.reserve(entries_.size());
    for (const auto& [code, entry] : entries_) codes.push_back(code);
    return codes;
}

}  // namespace zum::commands
