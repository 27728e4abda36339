// Writes the seed corpus of the fuzz targets: fuzz/corpus/<target>/ (one file per input).
//
//   make_corpus DIRECTORY          writes every seed into DIRECTORY/<target>/
//   make_corpus --check DIRECTORY  exits 1 when DIRECTORY does not hold exactly these seeds
//
// The seeds are valid inputs for every command and frame the targets read, so that fuzzing
// starts from inputs that reach every handler rather than from bytes the first check
// rejects; a few seeds carry the faults each reader must turn away. The corpus replay test
// runs them in every build; the check mode keeps the committed corpus equal to this program.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "commands/command_table.h"
#include "common/byte_order.h"
#include "hardware/aux_frames.h"
#include "link/frame_codec.h"
#include "protocol/command_codes.h"
#include "protocol/operating_modes.h"
#include "protocol/parameter_requests.h"
#include "protocol/sweep_requests.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zum::protocol::CommandCode;
using zum::protocol::Wire;
// target -> file name -> contents
using Corpus = std::map<std::string, std::map<std::string, Bytes>>;

// Little builder of request payloads: the tag, then packed little-endian fields.
class Payload {
  public:
    explicit Payload(uint8_t tag = 0x5A) : bytes_{tag, 0, 0, 0} {}
    Payload& U8(uint8_t v) {
        bytes_.push_back(v);
        return *this;
    }
    Payload& U16(uint16_t v) {
        return Put(2, [&](uint8_t* p) { zum::StoreLe16(p, v); });
    }
    Payload& U32(uint32_t v) {
        return Put(4, [&](uint8_t* p) { zum::StoreLe32(p, v); });
    }
    Payload& I32(int32_t v) {
        return Put(4, [&](uint8_t* p) { zum::StoreLeI32(p, v); });
    }
    Payload& U64(uint64_t v) {
        return Put(8, [&](uint8_t* p) { zum::StoreLe64(p, v); });
    }
    Payload& F32(float v) {
        return Put(4, [&](uint8_t* p) { zum::StoreLeF32(p, v); });
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    template <typename Store>
    Payload& Put(size_t width, Store store) {
        bytes_.resize(bytes_.size() + width);
        store(bytes_.data() + bytes_.size() - width);
        return *this;
    }
    Bytes bytes_;
};

// The tag 0x5A, then `parameters`.
Bytes Tagged(const Bytes& parameters) {
    Bytes payload = Payload().bytes();
    payload.insert(payload.end(), parameters.begin(), parameters.end());
    return payload;
}

// A request whose parameters exercise the command's main path (tag 0x5A). The sweep and
// calibration tables are written field by field: their words include one with the x10
// multiplier, which the client's encoder never produces.
Bytes RequestPayload(uint32_t code) {
    switch (code) {
        case Wire(
            CommandCode::kSetSweepTable): {  // single sweep, peak, 10 ms, 0 dB, three frequencies
            Payload p;
            p.U8(3).U16(1).U8(0).U16(10).I32(0).U8('A').U8(0).U8(0).U8(0).U32(0).F32(0.0f);
            p.U8(0).I32(3).U32(1000000).U32(10000000).U32(0x40000000u | 10000000u);
            return p.bytes();
        }
        case Wire(CommandCode::kSetTrGenFreqReg):
            return Tagged(zum::protocol::EncodeTrGenFreqReg({1000000, 100}));
        case Wire(CommandCode::kSetTrGenFreqLev):
            return Tagged(*zum::protocol::EncodeTrGenFreqLev({1, 1000000, -20.0f}));
        case Wire(CommandCode::kStoreTrackingCal):
        case Wire(CommandCode::kSetTrackingCal): {
            const zum::protocol::TrackingPoint points[] = {{20000000, -1.5f, 0},
                                                           {10000000, -0.5f, 0}};
            return Tagged(zum::protocol::EncodeTrackingCal(points));
        }
        case Wire(CommandCode::kSetCalSweepTable): {  // calibration of the 0 dB table, verify only,
                                                      // two frequencies
            Payload p;
            p.U8(5).U16(1).U8(0).U16(10).I32(0).U8('A').U8(0).F32(-20.0f).F32(-30.0f);
            p.U8(2).U8(1).I32(2).U32(1000000).U32(2000000);
            return p.bytes();
        }
        case Wire(CommandCode::kSelectPath):
            return Payload().U8(1).bytes();
        case Wire(CommandCode::kSetNcoOffset):
            return Payload().I32(-2500).bytes();
        case Wire(CommandCode::kSetNco):
            return Payload().U64(10000000).bytes();
        case Wire(CommandCode::kSetOscilloscopeThr):
            return Payload().F32(-50.0f).bytes();
        case Wire(CommandCode::kCopyCalSection):
            return Tagged(zum::protocol::EncodeCopyCalSection({10000000, 20000000, 30000000, 0}));
        case Wire(CommandCode::kRecording):
            return Payload().U8(1).bytes();
        case Wire(CommandCode::kEcho):
            return Payload(0x2A).bytes();
        case Wire(CommandCode::kSetAgcMode):
            return Payload().U8(1).bytes();
        case Wire(CommandCode::kSetAudioValue):
            return Payload().F32(0.5f).bytes();
        default:
            return Payload().bytes();  // no parameters: the tag only
    }
}

Bytes Frame(uint32_t code, const Bytes& payload) {
    return zum::link::EncodeRequest(code, payload);
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string CodeName(uint32_t code) {
    char name[32];
    std::snprintf(name, sizeof name, "code_%05u", code);
    return name;
}

void AddFrameReceiverSeeds(Corpus& corpus, const std::vector<uint32_t>& codes) {
    auto& out = corpus["frame_receiver"];
    // Byte 0 chooses the split: 0 whole, 1 single bytes, n > 1 pseudo-random chunks;
    // bit 7 closes the connection at the end.
    const uint8_t splits[] = {0, 1, 5, 0x80 | 3};
    size_t i = 0;
    for (uint32_t code : codes) {
        const uint8_t split = splits[i++ % std::size(splits)];
        out[CodeName(code)] = Join({{split}, Frame(code, RequestPayload(code))});
    }
    out["empty_payload"] = Join({{0}, Frame(9, {})});
    out["two_frames_joined"] = Join({{2}, Frame(1, {}), Frame(129, RequestPayload(129))});

    Bytes reserved = Frame(129, RequestPayload(129));
    reserved[4] = 0x12;  // reserved bytes are covered by the header checksum only
    zum::StoreLe16(reserved.data() + 10, zum::link::HeaderChecksum(reserved.data()));
    out["reserved_bytes_set"] = Join({{1}, reserved});

    Bytes bad_marker = Frame(1, {});
    bad_marker[2] = 0x34;
    out["bad_marker"] = Join({{0}, bad_marker});
    Bytes bad_header = Frame(1, {});
    bad_header[10] ^= 1;
    out["bad_header_checksum"] = Join({{0}, bad_header});
    Bytes bad_data = Frame(129, RequestPayload(129));
    bad_data[20] ^= 1;
    out["bad_data_checksum"] = Join({{4}, Frame(1, {}), bad_data});
    for (uint32_t total : {19u, 256001u}) {
        Bytes bad_length = Frame(1, {});
        zum::StoreLe32(bad_length.data() + 6, total);
        zum::StoreLe16(bad_length.data() + 10, zum::link::HeaderChecksum(bad_length.data()));
        out["bad_length_" + std::to_string(total)] = Join({{0}, bad_length});
    }
    const Bytes sweep_table = Frame(6, RequestPayload(6));
    out["partial_then_close"] =
        Join({{0x80}, Bytes(sweep_table.begin(), sweep_table.begin() + 25)});
}

// One dispatcher command: selector (index of the code in the table), length, payload.
Bytes Command(const std::vector<uint32_t>& codes, uint32_t code, const Bytes& payload) {
    Bytes out;
    size_t index = 0;
    while (index < codes.size() && codes[index] != code) ++index;
    out.push_back(static_cast<uint8_t>(index));
    if (index == codes.size()) {  // a code the table does not have: raw
        uint8_t raw[4];
        zum::StoreLe32(raw, code);
        out.insert(out.end(), raw, raw + 4);
    }
    uint8_t length[2];
    zum::StoreLe16(length, static_cast<uint16_t>(payload.size()));
    out.insert(out.end(), length, length + 2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

void AddDispatcherSeeds(Corpus& corpus, const std::vector<uint32_t>& codes) {
    auto& out = corpus["dispatcher"];
    auto command = [&](uint32_t code) { return Command(codes, code, RequestPayload(code)); };
    for (uint32_t code : codes) out[CodeName(code)] = command(code);

    out["sweep_run"] = Join({command(6), command(11), command(9), command(9), command(10)});
    out["manual_mode"] = Join({command(6), command(7), command(9), command(8), command(7)});
    Bytes continuous = RequestPayload(6);
    continuous[zum::protocol::SweepTableLayout::OperatingMode.offset] =
        zum::protocol::ModeByte(zum::protocol::OperatingMode::kContinuousSweep);
    out["continuous_sweep_running"] =
        Join({command(11), Command(codes, 6, continuous), command(9), command(10)});
    Bytes fixed_list = RequestPayload(6);
    fixed_list[zum::protocol::SweepTableLayout::OperatingMode.offset] =
        zum::protocol::ModeByte(zum::protocol::OperatingMode::kFixedList);
    out["fixed_list"] = Join({Command(codes, 6, fixed_list), command(11), command(9)});
    out["calibration_run"] =
        Join({command(26), command(27), command(9), command(40), command(9), command(28)});
    out["tracking_calibration"] =
        Join({command(19), command(17), command(18), command(17), command(20), command(29)});
    out["recording"] = Join({command(128), command(128), Command(codes, 128, {0x5A, 0, 0, 0, 2})});
    out["scope"] = Join({command(39), command(14), command(38)});
    out["nco"] = Join({command(32), command(33), command(35), command(30)});
    out["unknown_codes"] = Join({Command(codes, 13, {1, 2, 3, 4}), Command(codes, 0x8000, {}),
                                 Command(codes, 0xFFFFFFFFu, {9}), command(0x8001)});
    out["short_requests"] =
        Join({Command(codes, 6, {1, 2, 3}), Command(codes, 52, {0x5A}), Command(codes, 129, {})});
    Bytes huge_count = RequestPayload(6);
    zum::StoreLeI32(huge_count.data() + zum::protocol::SweepTableLayout::Count.offset, 0x7FFFFFFF);
    Bytes negative_count = RequestPayload(18);
    zum::StoreLeI32(negative_count.data() + zum::protocol::TrackingCalLayout::Count.offset, -1);
    out["bad_counts"] = Join({Command(codes, 6, huge_count), Command(codes, 18, negative_count)});
}

void AddAuxSeeds(Corpus& corpus) {
    auto& out = corpus["aux_frames"];
    namespace hw = zum::hardware;
    hw::AuxFrameBuffer buffer{};
    auto frame = [&](size_t length) { return Bytes(buffer.begin(), buffer.begin() + length); };

    std::array<uint8_t, hw::kNetworkRecordBytes> record{1, 0, 10, 0,  0, 2, 255,
                                                        0, 0, 0,  10, 0, 0, 1};
    const Bytes network = frame(hw::EncodeNetworkRecordFrame(record, buffer));
    const Bytes tracking = frame(hw::EncodeTrackingByteFrame(10, buffer));
    const std::array<uint8_t, 4> address{192, 168, 1, 20};
    const Bytes client = frame(hw::EncodeClientAddressFrame(address, buffer));
    const std::string_view values = "CPU 47.0 C;FAN 1200";
    const Bytes system = frame(hw::EncodeSystemValuesFrame(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()), values.size()),
        buffer));

    out["to_controller_all"] = Join({{0}, network, tracking, client, system});
    out["to_controller_bytewise"] = Join({{1}, system, tracking});
    out["from_controller_network"] =
        Join({{0}, {hw::kAuxFrameApplyNetwork}, Bytes(record.begin(), record.end())});
    out["from_controller_query"] = Join({{3}, {hw::kAuxFrameNetworkQuery, 7, 0}});
    Bytes too_long{hw::kAuxFrameSystemValues, 60, 0, 0, 0};
    out["system_values_too_long"] = Join({{0}, too_long, tracking});
    out["truncated_network_record"] = Join({{2}, {hw::kAuxFrameApplyNetwork, 1, 0, 10}});
}

Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

void AddSettingsSeeds(Corpus& corpus) {
    auto& out = corpus["settings"];
    out["defaults"] = Text(
        "[database]\nbackend = \"sqlite\"\npath = \"zum7700.db\"\n"
        "[hardware]\nacquisition = \"sim\"\nfrontend = \"sim\"\n"
        "[serial]\nCOM1 = \"sim\"\nCOM2 = \"/dev/ttyUSB0\"\n"
        "[pipe]\npath = \"sim\"\n[network]\nadapter = \"\"\n"
        "[sim]\nscene = \"\"\npaced = true\n");
    out["odbc"] = Text(
        "[database]\nbackend = \"odbc\"\ndriver = \"SQLite3\"\ndata_source = \"x.db\"\n"
        "user_id = \"u\"\npassword = \"p\"\n");
    out["problems"] = Text(
        "[database]\nbackend = 3\ncolour = \"blue\"\n[serial]\nCOM = \"x\"\nCOM0 = \"y\"\n"
        "COM99999999999 = \"z\"\nCOM-1 = \"w\"\n[sim]\npaced = \"yes\"\n");
    out["not_toml"] = Text("[database\nbackend = = \n");
}

void AddSceneSeeds(Corpus& corpus) {
    auto& out = corpus["scene"];
    out["full"] = Text(
        "receiver_noise = true\nnoise_figure_db = 8.0\nnoise_density_dbuv_per_hz = -40.0\n"
        "seed = 1\n[analog]\nripple_db = 1.5\nripple_period_hz = 7.0e6\n"
        "[[tone]]\nfrequency_hz = 10.003e6\nlevel_dbuv = 60.0\n"
        "[[tone]]\nfrequency_hz = 150e6\nlevel_dbuv = 40\n"
        "[[pulse]]\nprf_hz = 100.0\nimpulse_area_uvs = 0.316\n");
    out["problems"] = Text(
        "noise_figure_db = -1\nseed = -5\nanalog = 3\n[[tone]]\nfrequency_hz = 0\n"
        "level_dbuv = 1\n[[pulse]]\nprf_hz = 2e6\nimpulse_area_uvs = 1\nwhat = 1\n");
    out["not_toml"] = Text("[[tone]\nfrequency_hz = \n");
    out["non_finite"] = Text(
        "noise_density_dbuv_per_hz = -inf\n[analog]\nripple_db = nan\n"
        "[[tone]]\nfrequency_hz = inf\nlevel_dbuv = 1\n[[pulse]]\nprf_hz = nan\n"
        "impulse_area_uvs = 1\n");
}

// Answers of the system service: 4 characters of length, then the text.
Bytes PipeAnswer(std::string_view length_field, std::string_view text) {
    Bytes answer = Text(length_field);
    answer.insert(answer.end(), text.begin(), text.end());
    return answer;
}

void AddPipeReplySeeds(Corpus& corpus) {
    auto& out = corpus["pipe_reply"];
    out["network_with_gateway"] = PipeAnswer("  31", "1;1;10.0.0.2;255.0.0.0;10.0.0.1");
    out["network_without_gateway"] = PipeAnswer("  22", "1;0;10.0.0.2;255.0.0.0");
    out["no_settings"] = PipeAnswer("   1", "0");
    out["blank_ended_first_octet"] = PipeAnswer("  33", "1 x;1;10 .0.0.2;255.0.0.0;10.0.0.1");
    out["empty_fields"] = PipeAnswer("   6", "1;;;;;");
    out["length_too_long"] = PipeAnswer("9999", "1;1;192.168.1.20;255.255.255.0;192.168.1.1");
    out["length_negative"] = PipeAnswer("-12 ", "1;0;1.2.3.4;255.0.0.0");
    out["length_not_a_number"] = PipeAnswer("ab12", "1;0;1.2.3.4;255.0.0.0");
    out["field_too_long"] =
        PipeAnswer("  63", "1;1;0000000000000000000000000000000010.0.0.2;255.0.0.0;10.0.0.1");
    out["system_values"] = PipeAnswer("  33", "CPU 45.0C BOARD 38.5C FAN 2400RPM");
}

Corpus BuildCorpus() {
    const std::vector<uint32_t> codes = zum::commands::CommandTable().Codes();
    Corpus corpus;
    AddFrameReceiverSeeds(corpus, codes);
    AddDispatcherSeeds(corpus, codes);
    AddAuxSeeds(corpus);
    AddSettingsSeeds(corpus);
    AddSceneSeeds(corpus);
    AddPipeReplySeeds(corpus);
    return corpus;
}

bool ReadFile(const std::filesystem::path& path, Bytes& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

int Write(const Corpus& corpus, const std::filesystem::path& root) {
    for (const auto& [target, files] : corpus) {
        std::error_code error;
        std::filesystem::create_directories(root / target, error);
        for (const auto& [name, bytes] : files) {
            std::ofstream out(root / target / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (root / target / name).c_str());
                return 1;
            }
        }
    }
    return 0;
}

int Check(const Corpus& corpus, const std::filesystem::path& root) {
    int differences = 0;
    for (const auto& [target, files] : corpus) {
        for (const auto& [name, bytes] : files) {
            Bytes stored;
            if (!ReadFile(root / target / name, stored) || stored != bytes) {
                std::fprintf(stderr, "%s/%s: missing or different\n", target.c_str(), name.c_str());
                ++differences;
            }
        }
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root / target, error)) {
            if (files.count(entry.path().filename().string()) == 0) {
                std::fprintf(stderr, "%s: not a seed of make_corpus\n", entry.path().c_str());
                ++differences;
            }
        }
    }
    if (differences > 0)
        std::fprintf(stderr, "the corpus is out of date: run make_corpus %s\n", root.c_str());
    return differences == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 || check)) {
        std::fprintf(stderr, "usage: %s [--check] DIRECTORY\n", argv[0]);
        return 2;
    }
    const Corpus corpus = BuildCorpus();
    return check ? Check(corpus, argv[2]) : Write(corpus, argv[1]);
}
