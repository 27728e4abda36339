// The engine's locks as clang's thread-safety analysis sees them: a mutex that is a
// capability, a scoped lock that holds it, and the attributes that say which data a lock
// guards and which functions need it. The clang preset builds with -Wthread-safety, so a
// guarded member touched without its lock, or a function that needs a lock called without
// it, is an error there; other compilers ignore the attributes.
//
// AnnotatedMutex is a std::mutex (EngineMutex is one): code that takes it as a std::mutex
// keeps working, and code that takes it as itself is checked.
#pragma once

#include <mutex>
#include <system_error>

#if defined(__clang__)
#define ZUM_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define ZUM_THREAD_ATTRIBUTE(x)
#endif

#define ZUM_CAPABILITY(name) ZUM_THREAD_ATTRIBUTE(capability(name))
#define ZUM_SCOPED_CAPABILITY ZUM_THREAD_ATTRIBUTE(scoped_lockable)
#define ZUM_GUARDED_BY(lock) ZUM_THREAD_ATTRIBUTE(guarded_by(lock))
#define ZUM_PT_GUARDED_BY(lock) ZUM_THREAD_ATTRIBUTE(pt_guarded_by(lock))
#define ZUM_REQUIRES(...) ZUM_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ZUM_ACQUIRE(...) ZUM_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define ZUM_RELEASE(...) ZUM_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define ZUM_TRY_ACQUIRE(...) ZUM_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))

namespace zum::engine {

class ZUM_CAPABILITY("mutex") AnnotatedMutex : public std::mutex {
  public:
    void lock() ZUM_ACQUIRE() { std::mutex::lock(); }
    void unlock() ZUM_RELEASE() { std::mutex::unlock(); }
    bool try_lock() ZUM_TRY_ACQUIRE(true) { return std::mutex::try_lock(); }
    // Waits for the mutex without a time-out; false, and not held, when the wait fails.
    bool LockOrFail() ZUM_TRY_ACQUIRE(true) {
        try {
            std::mutex::lock();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
};

// The mutex held for a scope; Unlock and Lock let the scope give it up around a call that
// must not hold it (StartHW, StopHW).
class ZUM_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(AnnotatedMutex& mutex) ZUM_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    // Takes over a mutex the caller already holds (after LockOrFail).
    struct Adopt {};
    MutexLock(AnnotatedMutex& mutex, Adopt) ZUM_REQUIRES(mutex) : mutex_(mutex) {}
    ~MutexLock() ZUM_RELEASE() {
        if (held_) mutex_.unlock();
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() ZUM_RELEASE() {
        mutex_.unlock();
        held_ = false;
    }
    void Lock() ZUM_ACQUIRE() {
        mutex_.lock();
        held_ = true;
    }

  private:
    AnnotatedMutex& mutex_;
    bool held_ = true;
};

}  // namespace zum::engine
