#include "client/soak/resource_watch.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

namespace zum::client {

std::optional<uint64_t> ParseVmRssKib(std::string_view status_text) {
    const auto at = status_text.find("VmRSS:");
    if (at == std::string_view::npos) return std::nullopt;
    size_t i = at + 6;
    while (i < status_text.size() && (status_text[i] == ' ' || status_text[i] == '\t')) ++i;
    uint64_t value = 0;
    const size_t first_digit = i;
    while (i < status_text.size() && status_text[i] >= '0' && status_text[i] <= '9')
        value = value * 10 + static_cast<uint64_t>(status_text[i++] - '0');
    if (i == first_digit) return std::nullopt;
    return value;
}

std::vector<std::string> UnexpectedConsoleLines(std::string_view console_text) {
    // What a line must mention to count as a fault report.
    static constexpr std::array<std::string_view, 9> kFaultWords = {
        "rror", "RROR", "ail", "AIL", "Mem", "Sanitizer", "runtime error", "terminate", "Errore"};
    // Lines the soak provokes, or that report conditions the server handles by design.
    static constexpr std::array<std::string_view, 9> kExpected = {
        "Identification error", "Header checksum error: ", "Data checksum error: ",
        "Frame length error: ", "DspLibErrorState: ",      "ReadBuffer returns:",
        "BUFFER OVERFLOOW",     "FIFO FULL DETECTED",      "OVER-RANGE DETECTED",
    };
    std::vector<std::string> lines;
    // Start-up reports what the machine lacks (a sound device, the USB front end); only
    // what follows it is the soak's to answer for.
    static constexpr std::string_view kServing = "\nHW Configuration Completed!\n";
    const size_t serving = console_text.find(kServing);
    size_t start = serving == std::string_view::npos ? 0 : serving + kServing.size();
    while (start < console_text.size()) {
        size_t end = console_text.find('\n', start);
        if (end == std::string_view::npos) end = console_text.size();
        const std::string_view line = console_text.substr(start, end - start);
        start = end + 1;
        const bool fault = std::any_of(kFaultWords.begin(), kFaultWords.end(), [&](auto w) {
            return line.find(w) != std::string_view::npos;
        });
        if (!fault) continue;
        const bool expected = std::any_of(kExpected.begin(), kExpected.end(), [&](auto e) {
            return line.find(e) != std::string_view::npos;
        });
        if (!expected) lines.emplace_back(line);
    }
    return lines;
}

namespace soak {
namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<uint64_t> ReadRssKib(int pid) {
    const auto status = ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
    if (!status) return std::nullopt;
    return ParseVmRssKib(*status);
}

}  // namespace

Clock::time_point WarmUpEnd(Clock::time_point begin, uint32_t seconds) {
    return begin + std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds) / 4);
}

RssSampler::RssSampler(int pid, Clock::time_point warm_until) : pid_(pid), warm_until_(warm_until) {
    if (pid_ > 0) thread_ = std::thread([this] { Loop(); });
}

RssFigures RssSampler::Stop() {
    {
        std::lock_guard hold(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::lock_guard hold(mutex_);
    return figures_;
}

void RssSampler::Loop() {
    std::unique_lock hold(mutex_);
    while (!stop_) {
        hold.unlock();
        const auto rss = ReadRssKib(pid_);
        hold.lock();
        if (rss && Clock::now() >= warm_until_) {
            if (!figures_.measured) figures_.start_kib = *rss;
            figures_.measured = true;
            figures_.peak_kib = std::max(figures_.peak_kib, *rss);
            figures_.end_kib = *rss;
        }
        wake_.wait_for(hold, std::chrono::milliseconds(250), [this] { return stop_; });
    }
    const auto rss = ReadRssKib(pid_);
    if (rss && figures_.measured) {
        figures_.peak_kib = std::max(figures_.peak_kib, *rss);
        figures_.end_kib = *rss;
    }
}

std::optional<std::string> RssFailure(int pid, const RssFigures& rss, uint64_t max_growth_kib) {
    if (pid <= 0) return std::nullopt;
    if (!rss.measured) return "no RSS of process " + std::to_string(pid);
    // The end value, once the clients are gone and the sweep is stopped, is what stays; the
    // peak also holds what was in flight (a recording's buffer, replies).
    if (rss.end_kib > rss.start_kib + max_growth_kib) {
        return "RSS grew from " + std::to_string(rss.start_kib) + " KiB to " +
               std::to_string(rss.end_kib) + " KiB, more than " + std::to_string(max_growth_kib) +
               " KiB";
    }
    return std::nullopt;
}

std::vector<std::string> ServerLogFailures(const std::string& path) {
    const auto text = ReadWholeFile(path);
    if (!text) return {"cannot read the server log " + path};
    std::vector<std::string> failures;
    for (const std::string& line : UnexpectedConsoleLines(*text))
        failures.push_back("server console: " + line);
    return failures;
}

}  // namespace soak
}  // namespace zum::client
