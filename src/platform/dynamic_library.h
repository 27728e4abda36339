// A shared library loaded by path at run time (the acquisition and USB libraries).
//
// RAII: the library stays loaded while the object lives and is unloaded when it is
// destroyed, so a function looked up through it must not be called after that. The hardware
// bindings own one each. POSIX implementation (dlopen); a Windows one (LoadLibrary) goes in
// its own source beside it with this same header. Loading and look-ups are meant for the
// thread that builds the binding; calling the functions found is up to the library.
#pragma once

#include <string>

namespace zum::platform {

class DynamicLibrary {
  public:
    // Loads the library at `path` with every symbol resolved at once. A path without a
    // directory part is searched for the way the operating system searches for libraries.
    // On failure loaded() is false and error() says why.
    explicit DynamicLibrary(const std::string& path);
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    // The loader's reason for the failed load (empty after a successful one).
    const std::string& error() const { return error_; }

    // Address of the exported symbol `name`, or null when the library lacks it (or is not
    // loaded).
    void* Symbol(const char* name) const;

    // The exported function `name` as a pointer of type `Fn`, or null when missing.
    template <typename Fn>
    Fn Function(const char* name) const {
        return reinterpret_cast<Fn>(Symbol(name));
    }

  private:
    void Unload();

    void* handle_ = nullptr;
    std::string error_;
};

// Looks a binding's entry points up one by one and keeps the names of those missing, so
// that one console line can name them all.
class EntryPointLookup {
  public:
    explicit EntryPointLookup(const DynamicLibrary& library) : library_(library) {}

    // Sets `function` to the exported function `name`, or to null and notes the name.
    template <typename Fn>
    void Find(Fn& function, const char* name) {
        function = library_.Function<Fn>(name);
        if (function != nullptr) return;
        missing_ += (missing_count_++ == 0 ? "" : ", ") + std::string(name);
    }

    bool AllFound() const { return missing_count_ == 0; }
    // "missing entry point X" or "missing entry points X, Y".
    std::string Report() const {
        return std::string("missing entry point") + (missing_count_ > 1 ? "s " : " ") + missing_;
    }

  private:
    const DynamicLibrary& library_;
    std::string missing_;
    int missing_count_ = 0;
};

}  // namespace zum::platform
