// Ctrl+C for the client: while an InterruptWatch lives, SIGINT (and SIGTERM) no longer end
// the process but raise a flag that a long-running client operation polls, so that it can
// undo what it set on the server (stop its sweep, switch the tracking generator back) and
// end with its own message. The previous handlers come back when the watch ends. One watch
// at a time; made by zumctl around a subcommand, raised by tests with Raise().
#pragma once

namespace zum::platform {

class InterruptWatch {
  public:
    InterruptWatch();   // clears the flag and takes SIGINT and SIGTERM
    ~InterruptWatch();  // gives them back
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // True once an interrupt came while a watch lived (until the next watch begins).
    static bool Interrupted();
    // What the signal handler does: raise the flag (for tests, and for callers that stop a
    // run for a reason of their own).
    static void Raise();

  private:
    using Handler = void (*)(int);
    Handler previous_int_;
    Handler previous_term_;
};

}  // namespace zum::platform
