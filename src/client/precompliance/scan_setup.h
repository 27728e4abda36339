// A scan setup: everything a precompliance scan needs, in one TOML file (data/setups/ holds
// templates for the shipped limits):
//
//   name = "EN 55032 class B conducted, mains port"
//   limits = ["../limits/en55032_class_b_conducted_qp.csv", "..._av.csv"]
//   transducers = []                   # chained; e.g. ["../transducers/lisn.csv"]
//   [[range]]                          # prescan ranges
//   start = "150k"                     # frequencies: Hz, or text with k, M, G
//   stop = "30M"
//   detectors = ["pk", "av"]           # prescan detectors; the first one is searched
//   meas_time_ms = 50
//   attenuation_db = 10                # -10 (preamplifier), 0, 10, 20, 30
//   passes = 1                         # more: max-hold over a continuous sweep
//   [peaks]
//   min_spacing = "20k"
//   per_subrange = 6
//   acceptance_db = 10                 # candidates within this much below the limit
//   subranges = ["500k", "5M"]         # edges between subranges
//   [final]
//   detectors = ["qp", "av"]           # at each peak; pk is always measured too
//   meas_time_ms = 1000                # default: where the meters have settled
//
// File paths are taken relative to the setup file's directory. Every key but the ranges'
// start and stop has a default; an unknown key is an error, so that a typo does not pass
// for a setting. Pure apart from reading the file; used by zumctl's scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/precompliance/peak_search.h"

namespace zum::client::precompliance {

struct ScanRange {
    uint64_t start_hz = 0;
    uint64_t stop_hz = 0;
    uint16_t detector_mask = 0x01;
    uint16_t meas_time_ms = 50;
    int32_t attenuation_db = 10;
    int passes = 1;
};

// The bounds of a setup's values, the same in every form a setup comes in (the TOML file, the
// web console's JSON).
inline constexpr int64_t kSetupMeasTimeMaxMs = 65535;
inline constexpr int64_t kSetupAttenuationMinDb = -10;
inline constexpr int64_t kSetupAttenuationMaxDb = 30;
inline constexpr int64_t kSetupPassesMax = 1000;
inline constexpr int64_t kSetupPeaksPerSubrangeMax = 1000;

// `range` with the values read for it (each already within its bounds); an empty text when
// they make a range, else what is wrong (attenuation not in 10 dB steps, stop below start).
std::string CompleteScanRange(ScanRange& range, int64_t meas_time_ms, int64_t attenuation_db,
                              int64_t passes);

struct ScanSetup {
    std::string name;
    std::vector<std::string> limit_paths;
    std::vector<std::string> transducer_paths;
    std::vector<ScanRange> ranges;
    PeakSearchSettings peaks;
    uint16_t final_detector_mask = 0x06;         // qp, av
    std::optional<uint16_t> final_meas_time_ms;  // nothing: the settled time
};

// The setup of `text`, paths resolved against `base_dir`; nothing, with `problem` set.
std::optional<ScanSetup> ParseScanSetup(const std::string& text, const std::string& base_dir,
                                        std::string& problem);
std::optional<ScanSetup> LoadScanSetup(const std::string& path, std::string& problem);

}  // namespace zum::client::precompliance
