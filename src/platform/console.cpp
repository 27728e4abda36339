#include "platform/console.h"

#include <cstdarg>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zum::platform {
namespace {

ZUM_PRINTF_FORMAT(1, 0) std::string FormatV(const char* format, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

}  // namespace

void Console::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Emit(false, text);
}

void Console::ErrorPrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    Emit(true, text);
}

void Console::Write(std::string_view text) { Emit(false, text); }

void Console::Emit(bool to_error, std::string_view text) {
    std::lock_guard lock(mutex_);
    if (mode_ != Mode::kCapture) {
#if defined(_WIN32)
        // The system's texts are Windows-1252 bytes (the è of the interpolation warning is
        // 0xE8): the console window shows them in that code page, whatever its default.
        static const bool code_page_set = SetConsoleOutputCP(1252) != 0;
        (void)code_page_set;
#endif
        FILE* stream = to_error ? stderr : stdout;
        std::fwrite(text.data(), 1, text.size(), stream);
        std::fflush(stream);
    }
    if (mode_ != Mode::kStandardStreams) {
        (to_error ? captured_errors_ : captured_).append(text);
        changed_.notify_all();
    }
}

std::string Console::Captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
}

std::string Console::CapturedErrors() const {
    std::lock_guard lock(mutex_);
    return captured_errors_;
}

void Console::ClearCaptured() {
    std::lock_guard lock(mutex_);
    captured_.clear();
    captured_errors_.clear();
}

bool Console::WaitFor(std::string_view text, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return captured_.find(text) != std::string::npos; });
}

size_t Console::Count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    if (text.empty()) return 0;
    for (size_t at = captured_.find(text); at != std::string::npos;
         at = captured_.find(text, at + text.size()))
        ++count;
    return count;
}

}  // namespace zum::platform
