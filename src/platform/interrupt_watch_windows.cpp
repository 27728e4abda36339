// Windows implementation of the client's interrupt watch (see interrupt_watch.h): a console
// control handler takes Ctrl+C and Ctrl+Break while the watch lives and raises the flag
// instead of ending the process. Closing the console window, log-off and shutdown are left to
// the system's default handling (the process ends), as the system would not wait for the
// client's clean-up there anyway.
#include <windows.h>

#include <atomic>

#include "platform/interrupt_watch.h"

namespace zum::platform {
namespace {

// The one mutable global the handler may touch: a lock-free atomic flag, which the handler's
// thread (the system starts one for each event) may set and any thread may read.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    g_interrupted.store(true);
    return TRUE;
}

}  // namespace

// The signal handlers of the POSIX watch are not used here.
InterruptWatch::InterruptWatch() : previous_int_(nullptr), previous_term_(nullptr) {
    g_interrupted.store(false);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptWatch::~InterruptWatch() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool InterruptWatch::Interrupted() {
    return g_interrupted.load();
}

void InterruptWatch::Raise() {
    g_interrupted.store(true);
}

}  // namespace zum::platform
