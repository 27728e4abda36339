#include "sim/sim_gpib_generator.h"

#include <charconv>

namespace zum::sim {
namespace {

// The longest line the adapter buffers; the rest of a longer one is dropped with it.
constexpr size_t kMaxLineBytes = 256;
// Antenna-input level in dBuV of a generator level in dBm (50 ohm system).
constexpr double kDbuvPerDbm = 107.0;

// "++name value": the value as a number in [lo, hi], or false.
bool AdapterValue(const std::string& line, std::string_view name, int lo, int hi, int& value) {
    const std::string_view text(line);
    if (text.substr(0, name.size()) != name || text.size() <= name.size() ||
        text[name.size()] != ' ') {
        return false;
    }
    std::string_view digits = text.substr(name.size() + 1);
    while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
    while (!digits.empty() && digits.back() == ' ') digits.remove_suffix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size() && value >= lo &&
           value <= hi;
}

}  // namespace

SimGpibGenerator::SimGpibGenerator(OutsideGeneratorControl* scene, SimGpibConfig config)
    : scene_(scene),
      config_(config),
      adapter_address_(config.adapter_address),
      adapter_controller_(config.adapter_controller),
      device_([this](std::span<const uint8_t> bytes) { OnBytes(bytes); }) {}

int SimGpibGenerator::Start() {
    return device_.Start();
}

void SimGpibGenerator::OnBytes(std::span<const uint8_t> bytes) {
    for (const uint8_t byte : bytes) {
        bool output_set = false;
        SimGeneratorOutput output;
        {
            std::lock_guard<std::mutex> lock(RecordMutex);
            if (byte != '\r' && byte != '\n') {
                if (pending_.size() < kMaxLineBytes) {
                    pending_.push_back(static_cast<char>(byte));
                } else {
                    pending_overflow_ = true;
                }
                continue;
            }
            // A line end; the LF of a CR LF pair ends an empty line, which is nothing.
            if (!pending_.empty() && !pending_overflow_) {
                output_set = HandleLine(pending_);
                output = generator_.output();
            }
            pending_.clear();
            pending_overflow_ = false;
            // Told before the line counts as handled, so a waiter sees the scene changed.
            if (output_set && scene_ != nullptr) {
                scene_->SetOutsideGenerator(output.on, output.freq_hz,
                                            output.level_dbm + kDbuvPerDbm);
            }
            received_.notify_all();
        }
    }
}

bool SimGpibGenerator::HandleLine(const std::string& line) {
    SimGpibLine record{line, SimGpibLine::Route::kAdapter};
    bool output_set = false;
    if (line.rfind("++", 0) == 0) {
        int value = 0;
        if (AdapterValue(line, "++addr", 0, 30, value)) {
            adapter_address_ = value;
        } else if (AdapterValue(line, "++mode", 0, 1, value)) {
            adapter_controller_ = value == 1;
        }
        // "++auto", "++loc", "++eoi", ... change nothing the generator's output depends on.
    } else if (!adapter_controller_) {
        record.route = SimGpibLine::Route::kNotPassed;
    } else if (adapter_address_ != config_.generator_address) {
        record.route = SimGpibLine::Route::kNoInstrument;
    } else {
        record.route = SimGpibLine::Route::kGenerator;
        output_set = generator_.Execute(line);
    }
    lines_.push_back(std::move(record));
    return output_set;
}

std::vector<SimGpibLine> SimGpibGenerator::Lines() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return lines_;
}

std::vector<std::string> SimGpibGenerator::LineTexts() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    std::vector<std::string> texts;
    for (const SimGpibLine& line : lines_) texts.push_back(line.text);
    return texts;
}

void SimGpibGenerator::ClearLines() {
    std::lock_guard<std::mutex> lock(RecordMutex);
    lines_.clear();
}

bool SimGpibGenerator::WaitForLines(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(RecordMutex);
    return received_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
}

SimGeneratorOutput SimGpibGenerator::Output() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return generator_.output();
}

uint32_t SimGpibGenerator::GeneratorErrors() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return generator_.errors();
}

int SimGpibGenerator::AdapterAddress() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return adapter_address_;
}

bool SimGpibGenerator::AdapterIsController() const {
    std::lock_guard<std::mutex> lock(RecordMutex);
    return adapter_controller_;
}

}  // namespace zum::sim
