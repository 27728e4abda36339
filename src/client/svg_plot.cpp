#include "client/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace zum::client {
namespace {

constexpr double kWidth = 800.0;
constexpr double kHeight = 480.0;
constexpr double kLeft = 70.0;  // room for the level labels
constexpr double kRight = 20.0;
constexpr double kTop = 40.0;
constexpr double kBottom = 60.0;  // room for the frequency labels and the axis title

constexpr const char* kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e"};

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string FrequencyLabel(double freq_hz) {
    const char* unit = "Hz";
    double value = freq_hz;
    if (freq_hz >= 1e9) {
        value = freq_hz / 1e9;
        unit = "GHz";
    } else if (freq_hz >= 1e6) {
        value = freq_hz / 1e6;
        unit = "MHz";
    } else if (freq_hz >= 1e3) {
        value = freq_hz / 1e3;
        unit = "kHz";
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.6g %s", value, unit);
    return text;
}

std::string RenderSpectrumSvg(const std::vector<SpectrumTrace>& traces, const std::string& title,
                              const PlotExtras& extras) {
    double f_min = std::numeric_limits<double>::infinity();
    double f_max = 0.0;
    double l_min = std::numeric_limits<double>::infinity();
    double l_max = -std::numeric_limits<double>::infinity();
    std::vector<SpectrumTrace> all = traces;
    all.insert(all.end(), extras.limit_lines.begin(), extras.limit_lines.end());
    for (const SpectrumTrace& trace : all) {
        for (const SpectrumPoint& p : trace.points) {
            if (!std::isfinite(p.level_dbuv) || p.freq_hz <= 0.0) continue;
            f_min = std::min(f_min, p.freq_hz);
            f_max = std::max(f_max, p.freq_hz);
            l_min = std::min(l_min, p.level_dbuv);
            l_max = std::max(l_max, p.level_dbuv);
        }
    }
    if (!(f_min < f_max)) {  // nothing, or one frequency: a decade around it
        const double centre = std::isfinite(f_min) ? f_min : 1e6;
        f_min = centre / std::sqrt(10.0);
        f_max = centre * std::sqrt(10.0);
    }
    if (!std::isfinite(l_min)) {
        l_min = 0.0;
        l_max = 100.0;
    }
    if (extras.pad_axes) {  // room above the highest line and below the floor
        l_min -= 5.0;
        l_max += 10.0;
        f_min /= 1.05;
        f_max *= 1.05;
    }
    // The level axis in whole 10 dB steps around the data.
    l_min = std::floor(l_min / 10.0) * 10.0;
    l_max = std::max(std::ceil(l_max / 10.0) * 10.0, l_min + 10.0);
    const double log_min = std::log10(f_min);
    const double log_max = std::log10(f_max);
    const double plot_w = kWidth - kLeft - kRight;
    const double plot_h = kHeight - kTop - kBottom;
    auto x_of = [&](double freq_hz) {
        return kLeft + (std::log10(freq_hz) - log_min) / (log_max - log_min) * plot_w;
    };
    auto y_of = [&](double level) { return kTop + (l_max - level) / (l_max - l_min) * plot_h; };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg +=
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" "
        "viewBox=\"0 0 800 480\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"800\" height=\"480\" fill=\"white\"/>\n";
    svg += "<text x=\"400\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" + XmlEscaped(title) +
           "</text>\n";

    // Frequency grid: 1, 2 and 5 of every decade in range; labels on each of them.
    svg += "<g stroke=\"#cccccc\" stroke-width=\"1\">\n";
    std::string labels;
    for (int decade = static_cast<int>(std::floor(log_min));
         decade <= static_cast<int>(std::ceil(log_max)); ++decade) {
        for (const double step : {1.0, 2.0, 5.0}) {
            const double freq_hz = step * std::pow(10.0, decade);
            if (freq_hz < f_min * 0.999999 || freq_hz > f_max * 1.000001) continue;
            const double x = x_of(freq_hz);
            svg += "<line x1=\"" + Number(x) + "\" y1=\"" + Number(kTop) + "\" x2=\"" + Number(x) +
                   "\" y2=\"" + Number(kTop + plot_h) + "\"/>\n";
            // Over more than three decades only the decades are labelled, so that the labels
            // do not run into each other.
            if (step != 1.0 && log_max - log_min > 3.0) continue;
            labels += "<text x=\"" + Number(x) + "\" y=\"" + Number(kTop + plot_h + 16) +
                      "\" text-anchor=\"middle\">" + FrequencyLabel(freq_hz) + "</text>\n";
        }
    }
    for (double level = l_min; level <= l_max + 1e-9; level += 10.0) {
        const double y = y_of(level);
        svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(y) + "\" x2=\"" +
               Number(kLeft + plot_w) + "\" y2=\"" + Number(y) + "\"/>\n";
        labels += "<text x=\"" + Number(kLeft - 6) + "\" y=\"" + Number(y + 4) +
                  "\" text-anchor=\"end\">" + std::to_string(static_cast<int>(std::lround(level))) +
                  "</text>\n";
    }
    svg += "</g>\n";
    svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(kTop) + "\" width=\"" +
           Number(plot_w) + "\" height=\"" + Number(plot_h) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    svg += labels;
    svg += "<text x=\"" + Number(kLeft + plot_w / 2) + "\" y=\"" + Number(kHeight - 12) +
           "\" text-anchor=\"middle\">Frequency (log scale)</text>\n";
    svg += "<text x=\"18\" y=\"" + Number(kTop + plot_h / 2) +
           "\" text-anchor=\"middle\" transform=\"rotate(-90 18 " + Number(kTop + plot_h / 2) +
           ")\">Level (" + XmlEscaped(extras.level_unit) + ")</text>\n";

    // Band edges: dotted, labelled at the top of the plot.
    for (const double edge_hz : extras.band_edges_hz) {
        if (edge_hz < f_min || edge_hz > f_max) continue;
        const double x = x_of(edge_hz);
        svg += "<line class=\"band-edge\" x1=\"" + Number(x) + "\" y1=\"" + Number(kTop) +
               "\" x2=\"" + Number(x) + "\" y2=\"" + Number(kTop + plot_h) +
               "\" stroke=\"#888888\" stroke-dasharray=\"2 3\"/>\n";
        svg += "<text x=\"" + Number(x + 3) + "\" y=\"" + Number(kTop + 12) +
               "\" font-size=\"10\" fill=\"#555555\">" + FrequencyLabel(edge_hz) + "</text>\n";
    }

    for (size_t t = 0; t < traces.size(); ++t) {
        const char* colour = kColours[t % std::size(kColours)];
        // A measured spectrum is dense; where neighbouring points lie far apart,
        // nothing was measured between them, and the trace breaks there rather
        // than drawing a line across the gap (2 % of the plot width is the limit).
        const double max_joined_gap = 0.02 * plot_w;
        std::string points;
        double last_x = 0.0;
        const auto flush = [&] {
            if (!points.empty()) {
                svg += "<polyline fill=\"none\" stroke=\"" + std::string(colour) +
                       "\" stroke-width=\"1\" points=\"" + points + "\"/>\n";
            }
            points.clear();
        };
        for (const SpectrumPoint& p : traces[t].points) {
            if (!std::isfinite(p.level_dbuv) || p.freq_hz <= 0.0) continue;
            const double level = std::clamp(p.level_dbuv, l_min, l_max);
            const double x = x_of(p.freq_hz);
            if (!points.empty() && x - last_x > max_joined_gap) flush();
            if (!points.empty()) points += ' ';
            points += Number(x) + "," + Number(y_of(level));
            last_x = x;
        }
        flush();
        const double legend_y = kTop + 16 + 16 * static_cast<double>(t);
        svg += "<line x1=\"" + Number(kLeft + plot_w - 90) + "\" y1=\"" + Number(legend_y - 4) +
               "\" x2=\"" + Number(kLeft + plot_w - 70) + "\" y2=\"" + Number(legend_y - 4) +
               "\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
        svg += "<text x=\"" + Number(kLeft + plot_w - 64) + "\" y=\"" + Number(legend_y) + "\">" +
               XmlEscaped(traces[t].name) + "</text>\n";
    }
    for (size_t t = 0; t < extras.limit_lines.size(); ++t) {
        const SpectrumTrace& line = extras.limit_lines[t];
        std::string points;
        for (const SpectrumPoint& p : line.points) {
            if (!std::isfinite(p.level_dbuv) || p.freq_hz < f_min || p.freq_hz > f_max) continue;
            if (!points.empty()) points += ' ';
            points += Number(x_of(p.freq_hz)) + "," + Number(y_of(p.level_dbuv));
        }
        svg +=
            "<polyline class=\"limit-line\" fill=\"none\" stroke=\"#000000\" "
            "stroke-width=\"2\" stroke-dasharray=\"8 4\" points=\"" +
            points + "\"/>\n";
        const double legend_y = kTop + 16 + 16 * static_cast<double>(traces.size() + t);
        svg += "<line x1=\"" + Number(kLeft + plot_w - 240) + "\" y1=\"" + Number(legend_y - 4) +
               "\" x2=\"" + Number(kLeft + plot_w - 220) + "\" y2=\"" + Number(legend_y - 4) +
               "\" stroke=\"#000000\" stroke-width=\"2\" stroke-dasharray=\"4 2\"/>\n";
        svg += "<text x=\"" + Number(kLeft + plot_w - 214) + "\" y=\"" + Number(legend_y) + "\">" +
               XmlEscaped(line.name) + "</text>\n";
    }
    for (const PlotMarker& marker : extras.markers) {
        if (!std::isfinite(marker.level_dbuv) || marker.freq_hz < f_min || marker.freq_hz > f_max)
            continue;
        const double x = x_of(marker.freq_hz);
        const double y = y_of(std::clamp(marker.level_dbuv, l_min, l_max));
        svg += "<path class=\"peak-marker\" d=\"M " + Number(x) + " " + Number(y - 2) +
               " l -5 -9 l 10 0 z\" "
               "fill=\"#d62728\"/>\n";
        svg += "<text x=\"" + Number(x) + "\" y=\"" + Number(y - 14) +
               "\" text-anchor=\"middle\" font-size=\"10\">" + XmlEscaped(marker.label) +
               "</text>\n";
    }
    if (!extras.settings_lines.empty()) {
        const double box_h = 14.0 * static_cast<double>(extras.settings_lines.size()) + 8.0;
        const double box_y = kTop + plot_h - box_h - 6;
        svg += "<g class=\"settings\"><rect x=\"" + Number(kLeft + 6) + "\" y=\"" + Number(box_y) +
               "\" width=\"330\" height=\"" + Number(box_h) +
               "\" fill=\"white\" fill-opacity=\"0.85\" stroke=\"#888888\"/>\n";
        for (size_t k = 0; k < extras.settings_lines.size(); ++k) {
            svg += "<text x=\"" + Number(kLeft + 12) + "\" y=\"" +
                   Number(box_y + 16 + 14 * static_cast<double>(k)) + "\" font-size=\"10\">" +
                   XmlEscaped(extras.settings_lines[k]) + "</text>\n";
        }
        svg += "</g>\n";
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace zum::client
