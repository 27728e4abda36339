#include "commands/identification_commands.h"

#include <cstdio>
#include <cstring>

#include "common/byte_order.h"
#include "protocol/bin_layouts.h"

namespace zum::commands {
namespace {

using Bytes = std::vector<uint8_t>;

// Appends the text held in a fixed field (up to its first zero byte, at most the field)
// and one terminating zero byte.
void AppendText(Bytes& out, const char* field, size_t field_bytes) {
    if (field != nullptr) {
        const size_t n = strnlen(field, field_bytes);
        out.insert(out.end(), field, field + n);
    }
    out.push_back(0);
}

std::array<uint8_t, 32> SerialNumberOf(const IdentificationSources& sources) {
    if (sources.serial_number) return sources.serial_number();
    return {};
}

}  // namespace

void IdentificationCommands::Register(CommandTable& table) {
    const auto reply_with = [](auto build) {
        return [build](CommandRequest& request) { request.Reply(build()); };
    };
    using protocol::CommandCode;
    table.Register(CommandCode::kGetIdentity, reply_with([this] { return IdentityReply(); }));
    table.Register(CommandCode::kGetByteParameters,
                   reply_with([this] { return ByteParametersReply(); }));
    table.Register(CommandCode::kGetRealParameters,
                   reply_with([this] { return RealParametersReply(); }));
    table.Register(CommandCode::kGetWordParameters,
                   reply_with([this] { return WordParametersReply(); }));
    table.Register(CommandCode::kGetCodeList, reply_with([] { return CodeListReply(); }));
    table.Register(CommandCode::kGetModelInfo, reply_with([this] { return ModelInfoReply(); }));
    table.Register(CommandCode::kGetBinConfigurations,
                   reply_with([] { return BinConfigurationsReply(); }));
    table.Register(CommandCode::kGetLastClient, reply_with([this] { return LastClientReply(); }));
}

Bytes IdentificationCommands::IdentityReply() const {
    Bytes out;
    const char* block = sources_.identification_block;
    AppendText(out, block, 16);
    AppendText(out, block == nullptr ? nullptr : block + 16, 16);
    const auto serial = SerialNumberOf(sources_);
    out.insert(out.end(), serial.begin(), serial.end());
    AppendText(out, params_.ModelName, sizeof params_.ModelName);
    char version[64];
    std::snprintf(version, sizeof version, kServerVersionFormat, kServerVersionMajor,
                  kServerVersionMinor);
    AppendText(out, version, sizeof version);
    AppendText(out, sources_.hardware_info_text, 128);
    return out;
}

Bytes IdentificationCommands::ByteParametersReply() const {
    return {static_cast<uint8_t>(params_.ClientByte(10) == 1 ? 0x55 : 0), params_.ClientByte(6),
            params_.ClientByte(7), params_.ClientByte(8), params_.ClientByte(9)};
}

Bytes IdentificationCommands::RealParametersReply() const {
    Bytes out;
    LeWriter w(out);
    w.F64(static_cast<double>(params_.ClientInt2));
    w.F64(static_cast<double>(params_.ClientInt13));
    w.F64(params_.ClientReal11);
    w.F64(params_.ClientReal12);
    w.F64(params_.ClientReal29);
    return out;
}

Bytes IdentificationCommands::WordParametersReply() const {
    Bytes out;
    LeWriter w(out);
    for (int id_sw = 14; id_sw <= 28; ++id_sw) w.U16(params_.ClientWord(id_sw));
    return out;
}

Bytes IdentificationCommands::CodeListReply() {
    static constexpr uint16_t kCodes[23] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                            13, 16, 17, 18, 19, 20, 21, 24, 25, 26, 28};
    Bytes out;
    LeWriter w(out);
    for (uint16_t code : kCodes) w.U16(code);
    return out;
}

Bytes IdentificationCommands::ModelInfoReply() const {
    Bytes out;
    AppendText(out, params_.ModelName, sizeof params_.ModelName);
    const auto serial = SerialNumberOf(sources_);
    out.insert(out.end(), serial.begin(), serial.end());
    LeWriter w(out);
    for (int32_t v : {2012, 6, 12, 2013, 6, 12}) w.I32(v);
    w.U8(0);
    return out;
}

Bytes IdentificationCommands::BinConfigurationsReply() {
    // Two identical (bin count, bin spacing in Hz) pairs per analysis configuration.
    Bytes out;
    LeWriter w(out);
    for (const protocol::BinLayout& layout : protocol::kBinLayouts) {
        for (int copy = 0; copy < 2; ++copy) {
            w.I32(layout.bin_count);
            w.F32(static_cast<float>(layout.bin_spacing_hz));
        }
    }
    return out;
}

Bytes IdentificationCommands::LastClientReply() const {
    const char* text = last_client_.LastClientText;
    const size_t n = strnlen(text, link::LastClientRecord::kTextBytes);
    return Bytes(text, text + n);
}

}  // namespace zum::commands
