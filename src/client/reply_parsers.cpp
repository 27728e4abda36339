#include "client/reply_parsers.h"

#include <algorithm>

#include "common/byte_order.h"

namespace zum::client {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string HexByte(uint8_t byte) {
    return std::string("0x") + kHexDigits[byte >> 4] + kHexDigits[byte & 0xF];
}

// Reads the fields of one reply payload front to back. Every read checks the bytes that are
// left first; the first failed read keeps its message and makes every later read fail.
class PayloadReader {
  public:
    PayloadReader(std::span<const uint8_t> payload, const char* reply_name)
        : payload_(payload), reply_name_(reply_name) {}

    // A text up to its terminating zero byte (consumed, not kept).
    bool Text(std::string& out, const char* field) {
        if (failed_) return false;
        const auto rest = payload_.subspan(offset_);
        const auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
        if (zero == rest.end()) return Fail(std::string(field) + " has no terminating zero byte");
        out.assign(rest.begin(), zero);
        offset_ += out.size() + 1;
        return true;
    }

    // A text that runs to the end of the payload, without a terminator.
    void Remaining(std::string& out) {
        if (failed_) return;
        out.assign(payload_.begin() + static_cast<std::ptrdiff_t>(offset_), payload_.end());
        offset_ = payload_.size();
    }

    // `n` bytes; the pointer to them, or null when fewer are left.
    const uint8_t* Take(size_t n, const char* field) {
        if (failed_) return nullptr;
        const size_t left = payload_.size() - offset_;
        if (left < n) {
            Fail(std::string(field) + " needs " + std::to_string(n) + " bytes, " +
                 std::to_string(left) + " left");
            return nullptr;
        }
        const uint8_t* at = payload_.data() + offset_;
        offset_ += n;
        return at;
    }

    bool Serial(SerialNumber& out) {
        const uint8_t* at = Take(out.bytes.size(), "serial number");
        if (at != nullptr) std::copy_n(at, out.bytes.size(), out.bytes.begin());
        return at != nullptr;
    }

    bool U8(uint8_t& out, const char* field) {
        const uint8_t* at = Take(1, field);
        if (at != nullptr) out = *at;
        return at != nullptr;
    }

    // A 0 or 1 byte.
    bool Flag(bool& out, const char* field) {
        uint8_t byte = 0;
        if (!U8(byte, field)) return false;
        if (byte > 1) return Fail(std::string(field) + " is " + HexByte(byte) + ", not 0 or 1");
        out = byte == 1;
        return true;
    }

    // A u16 length, then that many bytes of text.
    bool CountedText(std::string& out, const char* field) {
        const uint8_t* length = Take(2, field);
        if (length == nullptr) return false;
        const uint8_t* text = Take(LoadLe16(length), field);
        if (text == nullptr) return false;
        out.assign(reinterpret_cast<const char*>(text), LoadLe16(length));
        return true;
    }

    bool U32(uint32_t& out, const char* field) {
        const uint8_t* at = Take(4, field);
        if (at != nullptr) out = LoadLe32(at);
        return at != nullptr;
    }

    bool I32(int32_t& out, const char* field) {
        const uint8_t* at = Take(4, field);
        if (at != nullptr) out = LoadLeI32(at);
        return at != nullptr;
    }

    // An i32 count of records of `record_bytes` each, then the records: a pointer to the
    // first record, or null when the count is negative or more than the bytes left hold.
    // The count is checked against the payload, so nothing is sized from it unchecked.
    const uint8_t* Count(size_t record_bytes, const char* record, size_t& records) {
        int32_t count = 0;
        if (!I32(count, "count")) return nullptr;
        if (count < 0) {
            Fail("count " + std::to_string(count) + " is negative");
            return nullptr;
        }
        const size_t left = payload_.size() - offset_;
        if (static_cast<size_t>(count) > left / record_bytes) {
            Fail("count " + std::to_string(count) + " needs " +
                 std::to_string(static_cast<uint64_t>(count) * record_bytes) + " bytes of " +
                 record + "s, " + std::to_string(left) + " left");
            return nullptr;
        }
        const uint8_t* at = payload_.data() + offset_;
        records = static_cast<size_t>(count);
        offset_ += records * record_bytes;
        return at;
    }

    // True when every byte was read: a longer reply is not the layout we know either.
    bool AtEnd() {
        if (failed_) return false;
        if (offset_ == payload_.size()) return true;
        return Fail(std::to_string(payload_.size() - offset_) + " unexpected bytes after offset " +
                    std::to_string(offset_));
    }

    // A layout of fixed length: checks it before anything is read.
    bool ExactLength(size_t length) {
        if (payload_.size() == length) return true;
        return Fail("expected " + std::to_string(length) + " bytes");
    }

    bool Fail(const std::string& problem) {
        if (!failed_) {
            failed_ = true;
            problem_ = problem;
        }
        return false;
    }

    Error TakeError() const {
        const char* unit = payload_.size() == 1 ? " byte: " : " bytes: ";
        return Error{ErrorKind::kBadReply, std::string(reply_name_) + " reply of " +
                                               std::to_string(payload_.size()) + unit + problem_};
    }

    const uint8_t* Data() const { return payload_.data(); }

  private:
    std::span<const uint8_t> payload_;
    const char* reply_name_;
    size_t offset_ = 0;
    bool failed_ = false;
    std::string problem_;
};

bool Printable(uint8_t byte) {
    return byte >= 0x20 && byte < 0x7F;
}

// A one-byte reply that must repeat the first byte of the request's tag.
Result<uint8_t> ParseTagByte(std::span<const uint8_t> payload, uint8_t expected_byte,
                             const char* reply_name) {
    PayloadReader in(payload, reply_name);
    if (!in.ExactLength(1)) return in.TakeError();
    if (payload[0] != expected_byte) {
        in.Fail("byte " + HexByte(payload[0]) + " is not the tag's first byte " +
                HexByte(expected_byte));
        return in.TakeError();
    }
    return payload[0];
}

}  // namespace

std::string SerialNumber::Text() const {
    const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    const bool text_then_zeros = std::all_of(bytes.begin(), zero, Printable) &&
                                 std::all_of(zero, bytes.end(), [](uint8_t b) { return b == 0; });
    if (text_then_zeros) return std::string(bytes.begin(), zero);
    std::string hex;
    for (uint8_t b : bytes) {
        hex.push_back(kHexDigits[b >> 4]);
        hex.push_back(kHexDigits[b & 0xF]);
    }
    return hex;
}

Result<Identity> ParseIdentity(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "identity");
    Identity id;
    if (in.Text(id.name, "name text") && in.Text(id.hardware_version, "hardware version text") &&
        in.Serial(id.serial) && in.Text(id.model, "model text") &&
        in.Text(id.server_version, "server version text") &&
        in.Text(id.hardware_info, "hardware information text") && in.AtEnd())
        return id;
    return in.TakeError();
}

Result<ByteParameters> ParseByteParameters(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "byte parameters");
    if (!in.ExactLength(5)) return in.TakeError();
    const uint8_t* p = in.Data();
    // The flag byte is 0x55 or 0; anything else is not a value this server sends.
    if (p[0] != 0x55 && p[0] != 0) {
        in.Fail("flag byte is " + HexByte(p[0]) + ", expected 0x55 or 0x00");
        return in.TakeError();
    }
    ByteParameters params;
    params.id_sw10_set = p[0] == 0x55;
    std::copy_n(p + 1, 4, params.id_sw6_to_9.begin());
    return params;
}

Result<RealParameters> ParseRealParameters(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "real parameters");
    if (!in.ExactLength(40)) return in.TakeError();
    RealParameters params;
    for (size_t i = 0; i < params.values.size(); ++i)
        params.values[i] = LoadLeF64(in.Data() + 8 * i);
    return params;
}

Result<WordParameters> ParseWordParameters(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "word parameters");
    if (!in.ExactLength(30)) return in.TakeError();
    WordParameters params;
    for (size_t i = 0; i < params.values.size(); ++i)
        params.values[i] = LoadLe16(in.Data() + 2 * i);
    return params;
}

Result<CodeList> ParseCodeList(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "code list");
    if (!in.ExactLength(46)) return in.TakeError();
    CodeList list;
    for (size_t i = 0; i < list.codes.size(); ++i) list.codes[i] = LoadLe16(in.Data() + 2 * i);
    return list;
}

Result<ModelInfo> ParseModelInfo(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "model information");
    ModelInfo info;
    bool ok = in.Text(info.model, "model text") && in.Serial(info.serial);
    for (CalendarDate& date : info.dates) {
        ok = ok && in.I32(date.year, "date") && in.I32(date.month, "date") &&
             in.I32(date.day, "date");
    }
    const uint8_t* last = ok ? in.Take(1, "closing zero byte") : nullptr;
    if (last != nullptr && *last != 0) in.Fail("closing byte is not 0");
    if (last != nullptr && *last == 0 && in.AtEnd()) return info;
    return in.TakeError();
}

Result<BinConfigurations> ParseBinConfigurations(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "bin configurations");
    if (!in.ExactLength(48)) return in.TakeError();
    BinConfigurations bins;
    for (size_t i = 0; i < bins.entries.size(); ++i) {
        bins.entries[i].bin_count = LoadLeI32(in.Data() + 8 * i);
        bins.entries[i].bin_spacing_hz = LoadLeF32(in.Data() + 8 * i + 4);
    }
    return bins;
}

Result<std::string> ParseLastClient(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "last client");
    // The server keeps the text in 16 bytes with its terminator: at most 15 characters, and
    // the reply carries the characters only.
    if (payload.size() > 15) {
        in.Fail("longer than 15 characters");
        return in.TakeError();
    }
    if (std::find(payload.begin(), payload.end(), uint8_t{0}) != payload.end()) {
        in.Fail("contains a zero byte");
        return in.TakeError();
    }
    std::string text;
    in.Remaining(text);
    return text;
}

Result<uint8_t> ParseEcho(std::span<const uint8_t> payload, uint8_t expected_byte) {
    return ParseTagByte(payload, expected_byte, "echo");
}

Result<uint8_t> ParseTagEcho(std::span<const uint8_t> payload, uint8_t expected_byte) {
    return ParseTagByte(payload, expected_byte, "tag echo");
}

Result<bool> ParseZeroByte(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "zero byte");
    if (!in.ExactLength(1)) return in.TakeError();
    if (payload[0] != 0) {
        in.Fail("byte " + HexByte(payload[0]) + " is not 0x00");
        return in.TakeError();
    }
    return true;
}

Result<int32_t> ParseNcoOffset(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "NCO offset");
    int32_t offset = 0;
    if (!in.ExactLength(4) || !in.I32(offset, "offset")) return in.TakeError();
    return offset;
}

Result<std::vector<TrackingCalPoint>> ParseTrackingCal(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "tracking calibration");
    size_t count = 0;
    const uint8_t* p = in.Count(kTrackingCalPointBytes, "point", count);
    if (p == nullptr || !in.AtEnd()) return in.TakeError();
    std::vector<TrackingCalPoint> points(count);
    for (TrackingCalPoint& point : points) {
        point.calib_freq_hz = LoadLe64(p);
        point.calib_level = LoadLeF32(p + 8);
        point.calib_ref_level = LoadLeI32(p + 12);
        p += kTrackingCalPointBytes;
    }
    return points;
}

Result<std::vector<uint64_t>> ParsePreselBands(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "preselector bands");
    size_t count = 0;
    const uint8_t* p = in.Count(8, "band limit", count);
    if (p == nullptr || !in.AtEnd()) return in.TakeError();
    std::vector<uint64_t> stops(count);
    for (uint64_t& stop : stops) {
        stop = LoadLe64(p);
        p += 8;
    }
    return stops;
}

const OperationOutcome* ServerStatus::Find(StoreOperation kind) const {
    for (const OperationOutcome& outcome : outcomes) {
        if (outcome.kind == kind) return &outcome;
    }
    return nullptr;
}

uint32_t ServerStatus::SequenceOf(StoreOperation kind) const {
    const OperationOutcome* outcome = Find(kind);
    return outcome != nullptr ? outcome->sequence : 0;
}

Result<ServerStatus> ParseServerStatus(std::span<const uint8_t> payload) {
    PayloadReader in(payload, "server status");
    ServerStatus status;
    uint8_t outcomes = 0;
    if (!in.Flag(status.running_on_defaults, "running-on-defaults flag") ||
        !in.U8(outcomes, "outcome count"))
        return in.TakeError();
    for (uint8_t i = 0; i < outcomes; ++i) {
        OperationOutcome outcome;
        uint8_t kind = 0;
        if (!in.U8(kind, "outcome kind")) return in.TakeError();
        if (kind < 1 || kind > 4) {
            in.Fail("outcome kind " + std::to_string(kind) + " is not 1 to 4");
            return in.TakeError();
        }
        outcome.kind = static_cast<StoreOperation>(kind);
        if (status.Find(outcome.kind) != nullptr) {
            in.Fail("outcome kind " + std::to_string(kind) + " appears twice");
            return in.TakeError();
        }
        if (!in.U32(outcome.sequence, "outcome sequence") || !in.Flag(outcome.ok, "outcome flag") ||
            !in.CountedText(outcome.reason, "outcome reason"))
            return in.TakeError();
        status.outcomes.push_back(std::move(outcome));
    }
    uint8_t problems = 0;
    if (!in.U8(problems, "problem count")) return in.TakeError();
    for (uint8_t i = 0; i < problems; ++i) {
        std::string text;
        if (!in.CountedText(text, "problem text")) return in.TakeError();
        status.problems.push_back(std::move(text));
    }
    if (!in.AtEnd()) return in.TakeError();
    return status;
}

}  // namespace zum::client
