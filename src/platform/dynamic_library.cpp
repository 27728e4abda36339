#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <utility>

namespace zum::platform {

DynamicLibrary::DynamicLibrary(const std::string& path) {
    // RTLD_NOW: a library with an unresolvable dependency fails here, where the path can be
    // named, rather than at its first call on the acquisition thread.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();  // NOLINT(concurrency-mt-unsafe): per-thread in glibc
        error_ = reason != nullptr ? reason : "cannot be loaded";
    }
}

DynamicLibrary::~DynamicLibrary() {
    Unload();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        Unload();
        handle_ = std::exchange(other.handle_, nullptr);
        error_ = std::move(other.error_);
    }
    return *this;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (handle_ == nullptr) return nullptr;
    return dlsym(handle_, name);
}

void DynamicLibrary::Unload() {
    if (handle_ != nullptr) dlclose(handle_);
    handle_ = nullptr;
}

}  // namespace zum::platform
