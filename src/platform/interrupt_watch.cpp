#include "platform/interrupt_watch.h"

#include <csignal>

namespace zum::platform {
namespace {

// The one mutable global the handler may touch: a lock-free flag.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    g_interrupted = 0;
    previous_int_ = std::signal(SIGINT, OnInterrupt);
    previous_term_ = std::signal(SIGTERM, OnInterrupt);
}

InterruptWatch::~InterruptWatch() {
    std::signal(SIGINT, previous_int_ == SIG_ERR ? SIG_DFL : previous_int_);
    std::signal(SIGTERM, previous_term_ == SIG_ERR ? SIG_DFL : previous_term_);
}

bool InterruptWatch::Interrupted() {
    return g_interrupted != 0;
}

void InterruptWatch::Raise() {
    g_interrupted = 1;
}

}  // namespace zum::platform
