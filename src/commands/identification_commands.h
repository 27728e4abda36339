// Identification and status commands: 1, 2, 3, 4, 5, 12, 21 and 0x8001.
//
// Read-only: they report the driver's identification, the server version, stored general
// parameters, two fixed tables and the last client. None changes any state. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "commands/command_table.h"
#include "link/last_client.h"
#include "store/general_params.h"

namespace zum::commands {

inline constexpr int kServerVersionMajor = 1;
inline constexpr int kServerVersionMinor = 6;
// "ZUM7700 Server Version: %02d.%02d": printed at start-up with a line end, and returned
// by the identity command without it.
inline constexpr const char* kServerVersionFormat = "ZUM7700 Server Version: %02d.%02d";

// Where the identification data comes from.
struct IdentificationSources {
    // IdentificationBlock: 32 bytes, name text at 0-15, model / hardware version at 16-31.
    const char* identification_block = nullptr;
    // HardwareInfoText: 128 bytes of text from the driver at start-up.
    const char* hardware_info_text = nullptr;
    // Asks the driver for the 32-byte serial number, afresh for every reply.
    std::function<std::array<uint8_t, 32>()> serial_number;
};

class IdentificationCommands {
public:
    IdentificationCommands(IdentificationSources sources, const store::GeneralParams& params,
                           const link::LastClientRecord& last_client)
        : sources_(std::move(sources)), params_(params), last_client_(last_client) {}

    void Register(CommandTable& table);

    // Reply builders, one per command (public for tests).
    std::vector<uint8_t> IdentityReply() const;
    std::vector<uint8_t> ByteParametersReply() const;
    std::vector<uint8_t> RealParametersReply() const;
    std::vector<uint8_t> WordParametersReply() const;
    static std::vector<uint8_t> CodeListReply();
    std::vector<uint8_t> ModelInfoReply() const;
    static std::vector<uint8_t> BinConfigurationsReply();
    std::vector<uint8_t> LastClientReply() const;

private:
    IdentificationSources sources_;
    const store::GeneralParams& params_;
    const link::LastClientRecord& last_client_;
};

}  // namespace zum::commands
