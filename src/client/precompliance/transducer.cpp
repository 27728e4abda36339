#include "client/precompliance/transducer.h"

namespace zum::client::precompliance {

std::optional<Transducer> ParseTransducer(const std::string& text, std::string& problem) {
    auto table = LogFrequencyTable::Parse(text, problem);
    if (!table) return std::nullopt;
    Transducer transducer;
    transducer.name = table->Property("name");
    const std::string unit = table->Property("unit");
    if (unit != "dB" && unit != "dB/m") {
        problem = "the unit must be dB or dB/m, not \"" + unit + "\"";
        return std::nullopt;
    }
    transducer.per_metre = unit == "dB/m";
    if (transducer.name.empty()) transducer.name = "transducer";
    transducer.factors = std::move(*table);
    return transducer;
}

std::optional<Transducer> LoadTransducer(const std::string& path, std::string& problem) {
    const auto text = ReadTextFile(path, problem);
    if (!text) return std::nullopt;
    auto transducer = ParseTransducer(*text, problem);
    if (!transducer) problem = path + ": " + problem;
    return transducer;
}

std::optional<double> TransducerChain::FactorAt(double freq_hz) const {
    double sum_db = 0.0;
    for (const Transducer& part : parts_) {
        const auto factor = part.factors.At(freq_hz);
        if (!factor) return std::nullopt;
        sum_db += *factor;
    }
    return sum_db;
}

std::string TransducerChain::Unit() const {
    for (const Transducer& part : parts_) {
        if (part.per_metre) return "dBuV/m";
    }
    return "dBuV";
}

std::optional<std::string> TransducerChain::UncoveredPart(double low_hz, double high_hz) const {
    for (const Transducer& part : parts_) {
        if (part.factors.LowHz() > low_hz || part.factors.HighHz() < high_hz) return part.name;
    }
    return std::nullopt;
}

}  // namespace zum::client::precompliance
