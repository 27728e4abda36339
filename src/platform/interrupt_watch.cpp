#include "platform/interrupt_watch.h"

#include <atomic>
#include <csignal>

namespace zum::platform {
namespace {

// The one mutable global the handler may touch: a lock-free atomic flag, which a signal
// handler may set and any thread may read.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    g_interrupted.store(true);
}

}  // namespace

InterruptWatch::InterruptWatch() {
    g_interrupted.store(false);
    previous_int_ = std::signal(SIGINT, OnInterrupt);
    previous_term_ = std::signal(SIGTERM, OnInterrupt);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
    std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
}

bool InterruptWatch::Interrupted() {
    return g_interrupted.load();
}

void InterruptWatch::Raise() {
    g_interrupted.store(true);
}

}  // namespace zum::platform
