// Windows implementation of the console events (console_events.h): a console control
// handler. The system runs it on a thread of its own for each event:
//   Ctrl+C, Ctrl+Break   absorbed, the server keeps running;
//   closing the window   on_close (the digitiser is stopped), then the process ends;
//   log-off, shutdown    on_stop, then the handler waits: the main loop runs the orderly stop
//                        and the process ends from main (the system ends the process itself
//                        once its own time-out for the event has passed).
// The handler function has no context argument, so the one installed source is found through
// a process-wide pointer: set once by Install, cleared by the destructor.
#include <windows.h>

#include <atomic>
#include <mutex>

#include "platform/console_events.h"

namespace zum::platform {

namespace {

struct InstalledHandlers {
    ConsoleEventSource::Handlers handlers;
    std::once_flag close_once;  // the close runs once
};

std::atomic<InstalledHandlers*> installed_events{nullptr};

}  // namespace

struct SignalConsoleEvents::Impl {
    InstalledHandlers installed;
};

// Reached from the handler below, which is not a member.
BOOL WINAPI ZumConsoleControlHandler(DWORD event);

BOOL WINAPI ZumConsoleControlHandler(DWORD event) {
    InstalledHandlers* impl = installed_events.load();
    if (impl == nullptr) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return TRUE;
        case CTRL_CLOSE_EVENT:
            std::call_once(impl->close_once, [impl] {
                if (impl->handlers.on_close) impl->handlers.on_close();
            });
            ExitProcess(1);
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (impl->handlers.on_stop) impl->handlers.on_stop();
            for (;;) Sleep(1000);  // the process ends from main after the orderly stop
        default:
            return FALSE;
    }
}

SignalConsoleEvents::SignalConsoleEvents() : impl_(std::make_unique<Impl>()) {
    blocked_ = true;  // nothing to block: the events reach the handler alone
}

SignalConsoleEvents::~SignalConsoleEvents() {
    InstalledHandlers* expected = &impl_->installed;
    if (installed_events.compare_exchange_strong(expected, nullptr))
        SetConsoleCtrlHandler(ZumConsoleControlHandler, FALSE);
}

bool SignalConsoleEvents::Install(Handlers handlers) {
    if (!blocked_) return false;
    impl_->installed.handlers = std::move(handlers);
    InstalledHandlers* expected = nullptr;
    if (!installed_events.compare_exchange_strong(expected, &impl_->installed)) return false;
    if (!SetConsoleCtrlHandler(ZumConsoleControlHandler, TRUE)) {
        installed_events.store(nullptr);
        return false;
    }
    return true;
}

}  // namespace zum::platform
