// Reply payloads of the identification, status, store and hardware commands, and their
// parsers.
//
// Each parser is a pure function over the reply's payload bytes (offset 0 = first payload
// byte). It checks every length before it reads, and reports a payload that does not have
// the command's exact layout (too short, a text without its zero byte, bytes left over)
// as a kBadReply error naming what is wrong, instead of reading past the end. Used by the
// Client's typed calls, zumctl and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "client/client_result.h"

namespace zum::client {

// The 32 bytes of the receiver's serial number (zero bytes when the server could not ask).
struct SerialNumber {
    std::array<uint8_t, 32> bytes{};

    // The printable text before the first zero byte when that is all the bytes hold (the
    // rest being zero); otherwise the 32 bytes in hexadecimal. Empty when all are zero.
    std::string Text() const;
};

// Command 1: six parts, split at their zero bytes, apart from the fixed 32-byte serial number.
struct Identity {
    std::string name;              // the acquisition driver's name
    std::string hardware_version;  // "major.minor", or the model text when unknown
    SerialNumber serial;
    std::string model;           // the model name chosen by the settings (may be empty)
    std::string server_version;  // "ZUM7700 Server Version: 01.06"
    std::string hardware_info;   // the acquisition hardware's information text
};

// Command 2: general parameter 10 as a flag (sent as 0x55 when it equals 1, else 0), then
// general parameters 6 to 9 as bytes.
struct ByteParameters {
    bool id_sw10_set = false;
    std::array<uint8_t, 4> id_sw6_to_9{};
};

// Command 3: general parameters 2, 13, 11, 12 and 29, in this order, as doubles.
struct RealParameters {
    static constexpr std::array<int, 5> kIdSw = {2, 13, 11, 12, 29};
    std::array<double, 5> values{};
};

// Command 4: general parameters 14 to 28, in this order.
struct WordParameters {
    static constexpr int kFirstIdSw = 14;
    std::array<uint16_t, 15> values{};
};

// Command 5: the fixed list of 23 codes.
struct CodeList {
    std::array<uint16_t, 23> codes{};
};

struct CalendarDate {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
};

// Command 12: model text, serial number, two dates.
struct ModelInfo {
    std::string model;
    SerialNumber serial;
    std::array<CalendarDate, 2> dates{};
};

// Command 21: (bin count, bin spacing) for each of the six analysis slots.
struct BinConfiguration {
    int32_t bin_count = 0;
    float bin_spacing_hz = 0.0f;
};
struct BinConfigurations {
    std::array<BinConfiguration, 6> entries{};
};

Result<Identity> ParseIdentity(std::span<const uint8_t> payload);
Result<ByteParameters> ParseByteParameters(std::span<const uint8_t> payload);
Result<RealParameters> ParseRealParameters(std::span<const uint8_t> payload);
Result<WordParameters> ParseWordParameters(std::span<const uint8_t> payload);
Result<CodeList> ParseCodeList(std::span<const uint8_t> payload);
Result<ModelInfo> ParseModelInfo(std::span<const uint8_t> payload);
Result<BinConfigurations> ParseBinConfigurations(std::span<const uint8_t> payload);

// Command 0x8001: the last client's address text, 0 to 15 characters, no terminator.
Result<std::string> ParseLastClient(std::span<const uint8_t> payload);

// Command 129: one byte, the first byte of the request's tag (`expected_byte`).
Result<uint8_t> ParseEcho(std::span<const uint8_t> payload, uint8_t expected_byte);

// One tracking-generator calibration point as commands 17, 18 and 19 carry it: 16 bytes,
// u64 CalibFreq (Hz), f32 CalibLevel, i32 CalibRefLevel, little-endian.
struct TrackingCalPoint {
    uint64_t calib_freq_hz = 0;
    float calib_level = 0.0f;
    int32_t calib_ref_level = 0;
    bool operator==(const TrackingCalPoint&) const = default;
};
inline constexpr size_t kTrackingCalPointBytes = 16;

// Command 17: i32 count, then exactly count points. A negative count, or one the payload
// does not hold, is checked before anything is allocated.
Result<std::vector<TrackingCalPoint>> ParseTrackingCal(std::span<const uint8_t> payload);

// Command 29: i32 count, then exactly count u64 band limits (FreqStop, Hz), checked like 17.
Result<std::vector<uint64_t>> ParsePreselBands(std::span<const uint8_t> payload);

// Commands 18, 19 and 52: one byte, the first byte of the request's tag.
Result<uint8_t> ParseTagEcho(std::span<const uint8_t> payload, uint8_t expected_byte);

// Command 20: one zero byte. True when the payload is exactly that.
Result<bool> ParseZeroByte(std::span<const uint8_t> payload);

// Command 33: exactly one i32, the NCO offset the server holds.
Result<int32_t> ParseNcoOffset(std::span<const uint8_t> payload);

// The store operations whose outcome the server keeps (the values of the status reply).
enum class StoreOperation : uint8_t {
    kReloadSettings = 1,    // command 20, and the load at start-up
    kTrackingCalStore = 2,  // command 18
    kCopyCalSection = 3,    // command 52
    kCalibrationStore = 4,  // the corrections of a calibration slice
};

// The latest outcome of one store operation; `sequence` counts them from 1.
struct OperationOutcome {
    StoreOperation kind = StoreOperation::kReloadSettings;
    uint32_t sequence = 0;
    bool ok = false;
    std::string reason;  // empty when ok
};

// Command 0x8010: whether the server runs on its built-in defaults (no settings load has
// succeeded since it started), the outcomes it keeps, and its start-up summary lines.
struct ServerStatus {
    bool running_on_defaults = false;
    std::vector<OperationOutcome> outcomes;  // at most one per kind
    std::vector<std::string> problems;       // what the server runs without

    // The outcome of `kind`, or null when none was recorded.
    const OperationOutcome* Find(StoreOperation kind) const;
    // Its sequence number, 0 when none was recorded.
    uint32_t SequenceOf(StoreOperation kind) const;
};

// u8 running_on_defaults; u8 count, per outcome u8 kind, u32 sequence, u8 ok, u16 length and
// the reason; u8 count, per problem u16 length and the text. Flags other than 0 or 1, a kind
// outside 1 to 4 or twice, and any length the payload does not hold are refused.
Result<ServerStatus> ParseServerStatus(std::span<const uint8_t> payload);

}  // namespace zum::client
