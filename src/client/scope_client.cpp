#include "client/scope_client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "client/command_codes.h"
#include "common/byte_order.h"
#include "protocol/parameter_requests.h"

namespace zum::client {
namespace {

constexpr size_t kCountBytes = 4;
constexpr size_t kPairBytes = 8;

Result<uint8_t> TagEchoCommand(Client& client, uint32_t code, std::span<const uint8_t> params) {
    auto reply = client.Request(code, params);
    if (!reply) return reply.error();
    return ParseTagEcho(reply.value(), client.Options().tag[0]);
}

Error BadReply(uint32_t code, const std::string& what) {
    return Error{ErrorKind::kBadReply, CommandText(code) + " reply: " + what};
}

std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

}  // namespace

Result<std::vector<float>> ParseScopeSpectrum(std::span<const uint8_t> payload) {
    const size_t expected = kCountBytes + 4 * static_cast<size_t>(kScopeBins);
    if (payload.size() != expected) {
        return BadReply(kCmdReadScopeSpectrum, std::to_string(payload.size()) +
                                                   " bytes, expected " + std::to_string(expected));
    }
    const int32_t count = LoadLeI32(payload.data());
    if (count != kScopeBins) {
        return BadReply(kCmdReadScopeSpectrum,
                        "count " + std::to_string(count) + ", expected 2048");
    }
    std::vector<float> levels(static_cast<size_t>(kScopeBins));
    for (size_t i = 0; i < levels.size(); ++i)
        levels[i] = LoadLeF32(payload.data() + kCountBytes + 4 * i);
    return levels;
}

Result<BlockCapture> ParseBlockCapture(std::span<const uint8_t> payload) {
    if (payload.size() < kCountBytes) {
        return BadReply(kCmdReadBlockCapture,
                        std::to_string(payload.size()) + " bytes, no sample count");
    }
    BlockCapture capture;
    capture.count = LoadLeI32(payload.data());
    const size_t body = payload.size() - kCountBytes;
    if (capture.count < 0) {
        return BadReply(kCmdReadBlockCapture, "negative count " + std::to_string(capture.count));
    }
    if (body % kPairBytes != 0) {
        return BadReply(kCmdReadBlockCapture,
                        std::to_string(body) + " sample bytes are not whole I/Q pairs");
    }
    if (body / kPairBytes > static_cast<size_t>(capture.count)) {
        return BadReply(kCmdReadBlockCapture, std::to_string(body / kPairBytes) +
                                                  " pairs, more than the count " +
                                                  std::to_string(capture.count));
    }
    capture.iq.resize(body / 4);
    for (size_t i = 0; i < capture.iq.size(); ++i)
        capture.iq[i] = LoadLeF32(payload.data() + kCountBytes + 4 * i);
    return capture;
}

Result<std::vector<float>> ReadScopeSpectrum(Client& client) {
    auto reply = client.Request(kCmdReadScopeSpectrum);
    if (!reply) return reply.error();
    return ParseScopeSpectrum(reply.value());
}

Result<BlockCapture> ReadBlockCapture(Client& client) {
    auto reply = client.Request(kCmdReadBlockCapture);
    if (!reply) return reply.error();
    return ParseBlockCapture(reply.value());
}

Result<uint8_t> SetOscilloscopeThr(Client& client, float threshold) {
    return TagEchoCommand(client, kCmdSetOscilloscopeThr, protocol::EncodeSingleValue(threshold));
}

Result<uint8_t> SetAgcMode(Client& client, uint8_t mode) {
    return TagEchoCommand(client, kCmdSetAgcMode, protocol::EncodeSingleValue(mode));
}

Result<uint8_t> SetAudioValue(Client& client, float value) {
    return TagEchoCommand(client, kCmdSetAudioValue, protocol::EncodeSingleValue(value));
}

std::string RenderScopeSvg(std::span<const float> levels_db, const std::string& title) {
    constexpr double kWidth = 800.0;
    constexpr double kHeight = 480.0;
    constexpr double kLeft = 70.0;
    constexpr double kRight = 20.0;
    constexpr double kTop = 40.0;
    constexpr double kBottom = 60.0;
    const double plot_w = kWidth - kLeft - kRight;
    const double plot_h = kHeight - kTop - kBottom;
    const auto half = static_cast<double>(levels_db.size() / 2);

    // The level axis spans the finite levels, widened to whole 20 dB steps.
    double low = 0.0;
    double high = 0.0;
    bool any = false;
    for (const float level : levels_db) {
        if (!std::isfinite(level)) continue;
        low = any ? std::min(low, double{level}) : level;
        high = any ? std::max(high, double{level}) : level;
        any = true;
    }
    low = std::floor(low / 20.0) * 20.0;
    high = std::ceil(high / 20.0) * 20.0;
    if (high <= low) high = low + 20.0;
    const double span_bins = levels_db.size() > 1 ? static_cast<double>(levels_db.size() - 1) : 1;
    const auto x_of = [&](double bin) { return kLeft + plot_w * bin / span_bins; };
    const auto y_of = [&](double level) { return kTop + plot_h * (high - level) / (high - low); };

    std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" "
        "viewBox=\"0 0 800 480\">\n"
        "<rect width=\"800\" height=\"480\" fill=\"white\"/>\n";
    std::string escaped;
    for (const char c : title) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    svg +=
        "<text x=\"400\" y=\"24\" text-anchor=\"middle\" font-size=\"16\">" + escaped + "</text>\n";
    // Grid: every 20 dB, and every 256 bins from the tuned frequency.
    for (double level = low; level <= high + 1e-9; level += 20.0) {
        const std::string y = Fixed(y_of(level));
        svg += "<line x1=\"" + Fixed(kLeft) + "\" y1=\"" + y + "\" x2=\"" + Fixed(kLeft + plot_w) +
               "\" y2=\"" + y + "\" stroke=\"#ddd\"/>\n";
        svg += "<text x=\"" + Fixed(kLeft - 6) + "\" y=\"" + y +
               "\" text-anchor=\"end\" font-size=\"11\">" + Fixed(level) + "</text>\n";
    }
    for (int offset = -1024; offset <= 1024; offset += 256) {
        const double bin = half + offset;
        if (bin < 0 || bin > span_bins) continue;
        const std::string x = Fixed(x_of(bin));
        svg += "<line x1=\"" + x + "\" y1=\"" + Fixed(kTop) + "\" x2=\"" + x + "\" y2=\"" +
               Fixed(kTop + plot_h) + "\" stroke=\"#ddd\"/>\n";
        svg += "<text x=\"" + x + "\" y=\"" + Fixed(kTop + plot_h + 16) +
               "\" text-anchor=\"middle\" font-size=\"11\">" + std::to_string(offset) + "</text>\n";
    }
    svg += "<text x=\"400\" y=\"" + Fixed(kHeight - 12) +
           "\" text-anchor=\"middle\" font-size=\"12\">bin from the tuned frequency</text>\n";
    svg += "<text x=\"16\" y=\"" + Fixed(kTop + plot_h / 2) +
           "\" text-anchor=\"middle\" font-size=\"12\" transform=\"rotate(-90 16 " +
           Fixed(kTop + plot_h / 2) + ")\">level (dB)</text>\n";
    svg += "<polyline fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1\" points=\"";
    bool first = true;
    for (size_t i = 0; i < levels_db.size(); ++i) {
        if (!std::isfinite(levels_db[i])) continue;
        if (!first) svg += ' ';
        first = false;
        svg += Fixed(x_of(static_cast<double>(i))) + "," + Fixed(y_of(levels_db[i]));
    }
    svg += "\"/>\n</svg>\n";
    return svg;
}

}  // namespace zum::client
