// The console: the server's only log.
//
// Every quoted text of the system goes through one Console, printf-style, to standard
// output (and, for the few texts that go there, standard error). Any thread may print; each
// call's text is written whole. Tests build a Console in capture mode and read back, or wait
// for, the exact texts instead of scraping a process's output.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace zum::platform {

#if defined(__MINGW32__)
// The Windows build formats with the C99 printf of its runtime (%zu, %lld), not the system's.
#define ZUM_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define ZUM_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))
#else
#define ZUM_PRINTF_FORMAT(fmt_index, first_arg)
#endif

class Console {
  public:
    enum class Mode {
        kStandardStreams,  // write to stdout / stderr (the server process)
        kCapture,          // keep the text in memory only (tests)
        kCaptureAndEcho,   // keep it and also write it (tests that want to see the log)
    };

    explicit Console(Mode mode = Mode::kStandardStreams) : mode_(mode) {}
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Formats and writes one text to standard output. Thread-safe.
    void Printf(const char* format, ...) ZUM_PRINTF_FORMAT(2, 3);
    // Formats and writes one text to standard error. Thread-safe.
    void ErrorPrintf(const char* format, ...) ZUM_PRINTF_FORMAT(2, 3);
    // Writes a text as it stands (it may contain any bytes, a zero byte excepted).
    void Write(std::string_view text);

    // Everything written so far to standard output (capture modes; empty otherwise).
    std::string Captured() const;
    // Everything written so far to standard error (capture modes).
    std::string CapturedErrors() const;
    // Forgets the captured text.
    void ClearCaptured();
    // Waits until the captured standard-output text contains `text` (searching from the
    // start of the capture), or the time-out passes. True when found.
    bool WaitFor(std::string_view text, std::chrono::milliseconds timeout) const;
    // Number of times `text` occurs in the captured standard output.
    size_t Count(std::string_view text) const;

  private:
    void Emit(bool to_error, std::string_view text);

    const Mode mode_;
    mutable std::mutex mutex_;  // guards captured_ and captured_errors_, orders the writes
    mutable std::condition_variable changed_;
    std::string captured_;
    std::string captured_errors_;
};

}  // namespace zum::platform
