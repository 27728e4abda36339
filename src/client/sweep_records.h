// The sweep's wire formats from the client's side: the sweep table request (command 6), the
// analysis layout of a frequency (how many levels a record carries for it and how far apart
// they lie), and the results reply (command 9) with its sweep records.
//
// Every function here is pure. The record parser walks the reply's records one by one; a
// record carries no length, so its size follows from the configuration of its entry's
// frequency and from the detector mask. A record that names an entry outside the table, or
// that the reply does not hold whole, is reported as kBadReply instead of being read past.
// Used by sweep_client, zumctl's sweep subcommands and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/client_result.h"
#include "client/command_codes.h"
#include "protocol/bin_layouts.h"

namespace zum::client {

// The detectors, by bit of the detector mask, and their names on zumctl's command line and
// in its output.
inline constexpr int kDetectorCount = 5;
inline constexpr std::array<std::string_view, kDetectorCount> kDetectorNames = {"pk", "qp", "av",
                                                                                "rms", "rmsav"};
// The bit of `name` (0 to 4), or -1 for a name that is not a detector.
int DetectorBit(std::string_view name);

// Bits of the status byte of the results reply.
inline constexpr uint8_t kStatusRingOverflow = 0x01;
inline constexpr uint8_t kStatusSweepDone = 0x02;
inline constexpr uint8_t kStatusMaxAttenuation = 0x04;
inline constexpr uint8_t kStatusSliceDone = 0x08;
inline constexpr uint8_t kStatusFrontEndSense = 0x10;

// The analysis layout of one measurement: `bin_count` levels, `bin_spacing_hz` apart,
// centred on the entry's frequency (level i at freq + (i - half span) * spacing). The layouts
// are the protocol's (protocol/bin_layouts.h), the same the server measures with.
using protocol::BinLayout;
using protocol::kBinLayouts;
// The analysis configuration of a sweep frequency: 0 below 150 kHz, 1 below 30 MHz, else 2.
int ConfigurationOf(uint64_t freq_hz);
inline const BinLayout& LayoutOf(uint64_t freq_hz) {
    return kBinLayouts[static_cast<size_t>(ConfigurationOf(freq_hz))];
}

// What a sweep table request carries. Fields only logged by the server keep their defaults.
struct SweepTable {
    uint8_t operating_mode = kModeSingleSweep;
    uint16_t detector_mask = protocol::DetectorBit(protocol::Detector::kPeak);
    uint8_t filter_type = 0;
    uint16_t meas_time_ms = 100;
    int32_t attenuation_db = 0;  // -10 (preamplifier), 0, 10, 20 or 30
    uint8_t rf_input = '1';
    uint8_t rf_output = 0;
    uint8_t generator_on = 0;
    uint8_t generator_mode = 0;
    uint64_t generator_freq_hz = 0;
    float generator_level = 0.0f;
    uint8_t cal_bypass = 0;
    std::vector<uint64_t> freqs_hz;
};

// The parameters of command 6 after the tag (payload offset 4 on): 27 bytes of settings,
// the count and one frequency word per entry. kBadRequest when a frequency has no frequency
// word, or the table does not fit one request.
Result<std::vector<uint8_t>> EncodeSweepTableParameters(const SweepTable& table);
// The most entries one sweep table request carries.
size_t MaxSweepEntries();

// One sweep record: the entry it measured, one level array per detector of the mask (empty
// for the others), and the server's record counter.
struct SweepRecord {
    int32_t sweep_pos = 0;
    std::array<std::vector<float>, kDetectorCount> levels_db;
    uint32_t result_counter = 0;
};

// The results reply: the status byte, the automatic-attenuation counter, the records.
struct ResultsReply {
    uint8_t status = 0;
    uint32_t result_bytes = 0;
    uint32_t automatic_attenuation_cnt = 0;
    std::vector<SweepRecord> records;
};

// Bytes of one record of a measurement at `freq_hz` with `detector_mask`.
size_t SweepRecordBytes(uint64_t freq_hz, uint16_t detector_mask);

// Command 9's reply. The 12-byte head, then records measured against `freqs_hz` with
// `detector_mask`; n must equal the bytes that follow it.
Result<ResultsReply> ParseResultsReply(std::span<const uint8_t> payload,
                                       std::span<const uint64_t> freqs_hz, uint16_t detector_mask);

}  // namespace zum::client
