// Console events: what the operating system tells a console program about its console.
//
// The server absorbs the interrupt keys (Ctrl+C is SIGINT, Ctrl+Break maps to SIGQUIT),
// treats a closed terminal (SIGHUP) as the console-close event, and SIGTERM as a request
// for an orderly stop. The POSIX implementation blocks these signals in the installing
// thread, before any other thread exists, so every later thread inherits the mask, and
// waits for them on a thread of its own, the way the operating system of the instrument PC
// runs its console handler on a thread it creates for the event. The signals are blocked
// from construction on: construct it first thing in main, before any thread exists.
#pragma once

#include <functional>
#include <memory>

namespace zum::platform {

class ConsoleEventSource {
public:
    struct Handlers {
        // The console is being closed. Runs once, on the event thread; when it returns,
        // the process ends (as ended by the hang-up).
        std::function<void()> on_close;
        // An orderly stop is asked for. Runs on the event thread; must only signal.
        std::function<void()> on_stop;
    };

    virtual ~ConsoleEventSource() = default;
    // Installs the handlers. False when the operating system refuses (the server then
    // ends with -1). Call once, from the main thread.
    virtual bool Install(Handlers handlers) = 0;
};

// The process's signals as console events.
class SignalConsoleEvents : public ConsoleEventSource {
public:
    SignalConsoleEvents();
    ~SignalConsoleEvents() override;
    SignalConsoleEvents(const SignalConsoleEvents&) = delete;
    SignalConsoleEvents& operator=(const SignalConsoleEvents&) = delete;

    bool Install(Handlers handlers) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool blocked_ = false;
};

}  // namespace zum::platform
