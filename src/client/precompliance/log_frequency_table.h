// A table of dB values over frequency, interpolated on a logarithmic frequency axis: the
// shape of every limit line and transducer factor file.
//
// The file is CSV text: comment lines "# key: value" carry its properties (name, detector,
// unit), a heading line names the columns (freq_hz,level_db or freq_hz,factor_db; the
// heading's words are not checked), then one "frequency,value" line per point in ascending
// frequency. Frequencies may carry k, M or G ("150k", "30M"). Two points at one frequency
// make a step; at the step itself the lower value holds, as at the edges of emission limits.
// Between points the value is a straight line over log10(frequency). Pure; used by the
// limit lines, the transducers and their tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zum::client::precompliance {

struct TablePoint {
    double freq_hz = 0.0;
    double value_db = 0.0;
};

class LogFrequencyTable {
  public:
    // The table of `text`; nothing, with `problem` set (naming the line), when it has fewer
    // than two points, a line that is not two numbers, or frequencies that go down.
    static std::optional<LogFrequencyTable> Parse(std::string_view text, std::string& problem);
    // A table of the points given (ascending, at least two).
    explicit LogFrequencyTable(std::vector<TablePoint> points) : points_(std::move(points)) {}

    // The value at `freq_hz`; nothing outside the first to the last point.
    std::optional<double> At(double freq_hz) const;
    double LowHz() const { return points_.front().freq_hz; }
    double HighHz() const { return points_.back().freq_hz; }
    const std::vector<TablePoint>& Points() const { return points_; }
    // A "# key: value" property; empty when the file has none.
    std::string Property(const std::string& key) const;

  private:
    std::vector<TablePoint> points_;
    std::map<std::string, std::string> properties_;
};

// The text of the file at `path`; nothing, with `problem` set, when it cannot be read.
std::optional<std::string> ReadTextFile(const std::string& path, std::string& problem);

}  // namespace zum::client::precompliance
