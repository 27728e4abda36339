// A spectrum drawn as plain SVG text: level in dBuV over a logarithmic frequency axis, one
// trace per detector, decade and sub-decade grid lines with their labels, a legend; for a
// scan report also limit lines, peak markers, band edges and a settings box.
//
// Pure text generation, no drawing library: zumctl's sweep subcommand writes the result to
// the file of --svg. Points with a level that is not finite are left out of their trace.
#pragma once

#include <string>
#include <vector>

namespace zum::client {

struct SpectrumPoint {
    double freq_hz = 0.0;
    double level_dbuv = 0.0;
};

struct SpectrumTrace {
    std::string name;                   // shown in the legend
    std::vector<SpectrumPoint> points;  // in ascending frequency
};

// What a report's plot adds to the spectrum: limit lines (dashed, in the legend), markers
// with labels, labelled band edges, a settings box, the level unit, and axes padded around
// the data and the limits.
struct PlotMarker {
    double freq_hz = 0.0;
    double level_dbuv = 0.0;
    std::string label;
};
struct PlotExtras {
    std::string level_unit = "dBµV";
    std::vector<SpectrumTrace> limit_lines;
    std::vector<PlotMarker> markers;
    std::vector<double> band_edges_hz;
    std::vector<std::string> settings_lines;
    bool pad_axes = false;
};

// The whole SVG document (800 x 480 user units), titled `title`.
std::string RenderSpectrumSvg(const std::vector<SpectrumTrace>& traces, const std::string& title,
                              const PlotExtras& extras = {});

// `text` with &, <, > and " written as XML entities, for SVG and HTML text.
std::string XmlEscaped(const std::string& text);

// "150 kHz", "30 MHz", "1 GHz", "46.875 Hz": a frequency written for an axis label.
std::string FrequencyLabel(double freq_hz);

}  // namespace zum::client
