#include "platform/console_events.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace zum::platform {
namespace {

// SIGUSR2 is used only inside the process, to end the waiting thread.
constexpr int kQuitSignal = SIGUSR2;

sigset_t ConsoleSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, kQuitSignal}) sigaddset(&set, s);
    return set;
}

}  // namespace

struct SignalConsoleEvents::Impl {
    Handlers handlers;
    std::thread waiter;
    std::atomic<bool> closing{false};

    void Wait() {
        const sigset_t set = ConsoleSignals();
        for (;;) {
            int signal_number = 0;
            if (sigwait(&set, &signal_number) != 0) continue;
            switch (signal_number) {
                case SIGHUP:
                    if (closing.exchange(true)) break;  // the close runs once
                    if (handlers.on_close) handlers.on_close();
                    EndByHangUp();
                    return;
                case SIGTERM:
                    if (handlers.on_stop) handlers.on_stop();
                    break;
                case kQuitSignal:
                    return;
                default:  // SIGINT, SIGQUIT: absorbed, the server keeps running
                    break;
            }
        }
    }

    // Lets the default action of SIGHUP end the process, so its parent sees it ended by
    // the hang-up.
    static void EndByHangUp() {
        signal(SIGHUP, SIG_DFL);
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);
        raise(SIGHUP);
    }
};

// The signals are blocked as soon as the object exists, in the constructing thread, so that
// every thread started afterwards (the simulated devices start theirs before the console
// handler is installed) inherits the mask and none of them can be ended by a console key;
// until Install() they stay pending.
SignalConsoleEvents::SignalConsoleEvents() : impl_(std::make_unique<Impl>()) {
    const sigset_t set = ConsoleSignals();
    blocked_ = pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

SignalConsoleEvents::~SignalConsoleEvents() {
    if (impl_->waiter.joinable()) {
        pthread_kill(impl_->waiter.native_handle(), kQuitSignal);
        impl_->waiter.join();
    }
}

bool SignalConsoleEvents::Install(Handlers handlers) {
    if (impl_->waiter.joinable()) return false;
    // A peer that goes away must never end the server through SIGPIPE.
    if (signal(SIGPIPE, SIG_IGN) == SIG_ERR) return false;
    if (!blocked_) return false;
    impl_->handlers = std::move(handlers);
    try {
        impl_->waiter = std::thread([impl = impl_.get()] { impl->Wait(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace zum::platform
