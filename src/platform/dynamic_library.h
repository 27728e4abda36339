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

}  // namespace zum::platform
