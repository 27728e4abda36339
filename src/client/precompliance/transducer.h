// Transducer factors as data files (data/transducers/*.csv): what turns the receiver's
// reading in dBuV into the quantity the limit is written in. A LISN, a voltage probe, a
// cable loss or an attenuator pad adds its factor in dB; an antenna factor in dB/m turns
// dBuV into dBuV/m; a preamplifier's gain is a negative factor. The factors of a chain add
// up, each interpolated on log frequency, e.g.
//   # name: cable 5 m
//   # unit: dB
//   freq_hz,factor_db
//   30M,0.5
//   1G,3.2
// Used by the scan, which refuses a chain that does not cover its range.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/precompliance/log_frequency_table.h"

namespace zum::client::precompliance {

struct Transducer {
    std::string name;
    bool per_metre = false;  // unit dB/m: an antenna factor
    LogFrequencyTable factors{{}};
};

std::optional<Transducer> ParseTransducer(const std::string& text, std::string& problem);
std::optional<Transducer> LoadTransducer(const std::string& path, std::string& problem);

class TransducerChain {
  public:
    TransducerChain() = default;
    explicit TransducerChain(std::vector<Transducer> parts) : parts_(std::move(parts)) {}

    // The sum of the factors at `freq_hz`; 0 for an empty chain; nothing where a part has no
    // factor.
    std::optional<double> FactorAt(double freq_hz) const;
    // "dBuV", or "dBuV/m" with an antenna factor in the chain.
    std::string Unit() const;
    // The first part that does not cover `low_hz` to `high_hz`; nothing when all do.
    std::optional<std::string> UncoveredPart(double low_hz, double high_hz) const;
    const std::vector<Transducer>& Parts() const { return parts_; }

  private:
    std::vector<Transducer> parts_;
};

}  // namespace zum::client::precompliance
